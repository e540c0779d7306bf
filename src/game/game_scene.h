#pragma once
// The game scene `game`: the play field with the two characters, the touch zones and the keyboard
// halves, the spawn chains of squares, stars and hearts, the collision rules with lives and recovery,
// the clock, the level changes with their banner and mirroring, the bonus bar and bonus time, the HUD,
// and the end of a run (lost, or left by the back key) with the weighted counters.
//
// Phases of a run:
//   | phase    | from                         | what runs                                             |
//   | entrance | create (t = 0)               | characters come in and blink; taps are ignored        |
//   | playing  | startObstacles (t = 1750 ms) | clock, spawn chains, taps, collisions                 |
//   | lost     | a hit at the last life       | counters weighted; pushed objects drift; result 1600 ms|
//   | left     | back key, or 1600 ms after a | gotoScene(declareResult, fade, 500)                   |
//   |          | loss                         |                                                       |
//
// Trace events, in this key order: char (Character), spawn {side, pattern, cells}, hit {side, lives,
// recovering}, lives {left, right}, counters {squares, stars, time}, level {n, speed, changeSide},
// mirror {on}, bonus {on}, run-over {time, stars, squares, level}.

#include "app/run_counts.h"
#include "game/scenes.h"
