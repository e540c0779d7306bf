#include "game/scenes.h"

namespace mh
{

void startAutoplay(App& app)
{
    app.engine.trace().write("todo", {{"what", "autoplay"}});
}

} // namespace mh
