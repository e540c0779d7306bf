#include "app/scenes.h"

namespace mh
{

void registerOnlineScenes(App&) {}

} // namespace mh
