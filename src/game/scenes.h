#pragma once
// The gameplay scenes.

#include "app/app.h"

#include <memory>

namespace mh
{

std::unique_ptr<Scene> makeGameScene(App& app);
std::unique_ptr<Scene> makeTutorialScene(App& app);
std::unique_ptr<Scene> makeHowToPlayScene(App& app);

} // namespace mh

namespace mh
{

/// Lets a bot play through the same touches a player gives (the harness's --autoplay).
void startAutoplay(App& app);

} // namespace mh
