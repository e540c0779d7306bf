#pragma once
// The main menu: the title between two lines, the characters' entrance, Play, how-to-play, the leaderboard,
// more games, invite, and the music and sound-effect switches.

#include "app/app.h"

#include <memory>

namespace mh
{

/// The main menu scene.
std::unique_ptr<Scene> makeMainMenuScene(App& app);

} // namespace mh
