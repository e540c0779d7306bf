#pragma once
// Which rows the around-me view shows: the player's row with up to 10 above and 9 below,
// shifted at either end of the board so that 20 rows show whenever the board has them.
#include <algorithm>
#include <cstddef>

namespace mh
{

inline constexpr size_t kBoardRows = 20;
inline constexpr size_t kRowsAbove = 10;

struct Window
{
    size_t above = 0; // rows before the player's own
    size_t below = 0; // rows after it
};

inline Window aroundMe(size_t ordinal, size_t boardSize)
{
    size_t before = ordinal - 1, after = boardSize - ordinal;
    size_t above = std::min(kRowsAbove, before);
    size_t below = std::min(kBoardRows - 1 - above, after);
    above = std::min(before, kBoardRows - 1 - below);
    return {above, below};
}

} // namespace mh
