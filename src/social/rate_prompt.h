#pragma once
// The rating prompt: a full-screen layer above the scenes that asks the player to rate the game. The
// result scene opens it every twentieth run (maybeShow) and on its rate button (show).

#include "app/app.h"

namespace mh::myRate
{

/// Name of the layer's group in the engine's top layer while the prompt is open.
inline constexpr const char* RATE_LAYER = "ratePrompt";

/// Opens the prompt (busy flag set) and fades it in over 1500 ms.
void show(App& app);
/// Opens the prompt when the player has not rated and the count of runs is a multiple of 20; true if opened.
bool maybeShow(App& app);
/// Closes the prompt and clears the busy flag.
void cleanUp(App& app);

} // namespace mh::myRate
