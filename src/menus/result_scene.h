#pragma once
// The result scene: the run's weighted counters, the total and the personal best, the way on (play again,
// menu, leaderboard, more games, rating, invite, share) and two characters hopping on a line.

#include "app/app.h"

#include <memory>

namespace mh
{

/// The result scene.
std::unique_ptr<Scene> makeResultScene(App& app);

} // namespace mh
