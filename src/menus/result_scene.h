#pragma once
// The result scene: the run's weighted counters, the total and the personal best, the way on (play again,
// menu, leaderboard, more games, rating, invite, share) and two characters hopping on a line. Its hop is
// also the main menu's.

#include "app/app.h"
#include "game/character.h"

#include <memory>

namespace mh
{

/// The result scene.
std::unique_ptr<Scene> makeResultScene(App& app);

/// A menu character (no body, states untraced) at (x, y) turned by rotation, hopping up from restLine with
/// T = 70 ms; after a new best every hop spins with the record sounds.
CharacterSpec menuCharacterSpec(App& app, int side, float x, float y, float rotation, float restLine,
                                bool newBest);
/// Hops now and again a random (2000 − boost) to (3000 − boost) ms after each hop's start, for as long as
/// the scene's timers run; boost is 500 after a new best, else 0.
void keepHopping(App& app, Character& character, bool newBest);

} // namespace mh
