#include "app/scenes.h"

namespace mh
{

void registerSocialModules(App&) {}

} // namespace mh
