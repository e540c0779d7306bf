#pragma once
// The hopping characters of the main menu and the result scene: Pim and Tuk without bodies, hopping
// up from a line now and again for as long as the scene's timers run.

#include "app/app.h"
#include "game/character.h"

namespace mh
{

/// A menu character (no body, states untraced) at (x, y) turned by rotation, hopping up from restLine with
/// T = 70 ms; after a new best every hop spins with the record sounds.
CharacterSpec menuCharacterSpec(App& app, int side, float x, float y, float rotation, float restLine,
                                bool newBest);
/// Hops now and again a random (2000 − boost) to (3000 − boost) ms after each hop's start, for as long as
/// the scene's timers run; boost is 500 after a new best, else 0.
void keepHopping(App& app, Character& character, bool newBest);

} // namespace mh
