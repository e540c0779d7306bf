#pragma once
// The rule data of a run: the 36 patterns, the 17 levels of the table with level 9's random list drawn
// when the tables are built, the levels above 17 generated when first asked for, the pattern choice of a
// spawn, and the five collision filters of the physics world.

#include "app/app.h"

#include <array>
#include <cstdint>
#include <map>
#include <vector>

namespace mh
{

/// Cell kinds.
inline constexpr int CELL_EMPTY = 0;
inline constexpr int CELL_SQUARE = 1;
inline constexpr int CELL_STAR = 2;
inline constexpr int CELL_LONG_SQUARE = 3;

/// Three cells side by side: n1 in lane 0 (the ground lane), n2 in lane 1, n3 in lane 2.
struct Pattern
{
    int n1 = 0, n2 = 0, n3 = 0;
    int cell(int lane) const { return lane == 0 ? n1 : lane == 1 ? n2 : n3; }
};

/// One level: its time scale (ms; smaller is faster), its length in clock seconds, whether reaching it
/// toggles the mirror, the pattern numbers it draws from, and the edge of its cell objects (canvas units).
struct Level
{
    int speed = 100;
    int duration = 10;
    bool changeSide = false;
    std::vector<int> comb;
    int opstacleSize = 25;
};

inline constexpr int PATTERN_COUNT = 36;
inline constexpr int TABLE_LEVELS = 17;

/// Category and mask bits of a body.
struct CollisionFilter
{
    uint16_t categoryBits;
    uint16_t maskBits;
};
inline constexpr CollisionFilter FILTER_CHARACTER{1, 26};
inline constexpr CollisionFilter FILTER_SQUARE{2, 21};
inline constexpr CollisionFilter FILTER_PICKUP{8, 1};
inline constexpr CollisionFilter FILTER_SENSOR{4, 2};
inline constexpr CollisionFilter FILTER_LINE{16, 3};

/// Whether two bodies with these filters make contact.
constexpr bool filtersMeet(CollisionFilter a, CollisionFilter b)
{
    return (a.categoryBits & b.maskBits) != 0 && (b.categoryBits & a.maskBits) != 0;
}

/// The tables of one run: built afresh for each loaded game scene.
class GameTables
{
public:
    /// Builds the pattern and level tables and draws level 9's 24 patterns from random.
    explicit GameTables(Random& random);

    /// The pattern of a number 1..36.
    const Pattern& pattern(int number) const;
    /// The level of a number from 1; above 17 it is generated on first use and kept for the run.
    const Level& level(int number);
    /// The pattern number of a spawn: 1 while gameTime is 2 or less, else a random entry of the level's comb.
    int choosePattern(int levelNumber, int gameTime);
    /// How many levels exist now (17 plus those generated).
    size_t levelCount() const { return levels_.size(); }

private:
    Random& random_;
    std::array<Pattern, PATTERN_COUNT> patterns_;
    std::map<int, Level> levels_;
};

} // namespace mh
