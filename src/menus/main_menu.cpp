#include "menus/scenes.h"

namespace mh
{

// Not built yet: an empty scene, so the flow can still reach it.
std::unique_ptr<Scene> makeMainMenuScene(App&)
{
    return std::make_unique<Scene>();
}

} // namespace mh
