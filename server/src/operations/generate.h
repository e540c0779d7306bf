#pragma once
#include "stores/store.h"

#include <cstdint>

namespace mh
{

// Synthetic players for load tests: heavy-tailed scores with many ties, uneven country sizes.
// Ids start at 10^13 (the length of the game's own ids) and names are "player<n>"; generated
// players have no password and cannot sign in.
void generatePlayers(Store& store, uint64_t count, int countries, uint64_t seed, int64_t maxScore);

} // namespace mh
