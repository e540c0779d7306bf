/*
 * Turns a level number and the clock into a pattern of three cells. choosePattern gets a comb from
 * level and returns a one-based number, which pattern maps to a zero-based row. Table and
 * generated levels share one map, so level may add an entry during a lookup. Both the constructor
 * and level draw from the caller's Random, so the order of calls affects what a run gets.
 */
#include "game/patterns.h"

#include <cassert>

namespace mh
{

namespace
{

// Columns: lane 0, lane 1, lane 2 (0 empty, 1 square, 2 star, 3 long square).
constexpr std::array<Pattern, PATTERN_COUNT> PATTERNS{{
    {1, 0, 0}, {2, 2, 0}, {0, 0, 2}, {0, 2, 2}, {1, 0, 0}, {0, 1, 0}, {1, 2, 0}, {1, 0, 2}, {0, 1, 2},
    {2, 1, 0}, {0, 2, 1}, {2, 2, 1}, {1, 1, 0}, {1, 0, 1}, {0, 1, 1}, {1, 1, 2}, {1, 2, 1}, {2, 1, 1},
    {3, 0, 0}, {0, 3, 0}, {0, 0, 3}, {3, 2, 0}, {2, 3, 0}, {2, 2, 3}, {3, 3, 0}, {3, 0, 3}, {0, 3, 3},
    {3, 3, 2}, {3, 2, 3}, {2, 3, 3}, {3, 1, 0}, {1, 3, 0}, {3, 1, 2}, {1, 3, 2}, {3, 0, 1}, {3, 2, 1},
}};

// Rows read speed, duration, changeSide, comb; opstacleSize keeps its default of 25.
std::map<int, Level> tableLevels()
{
    return {
        {1, {100, 10, false, {5, 6, 7}}},
        {2, {97, 12, false, {5, 6, 7, 10}}},
        {3, {94, 14, false, {5, 6, 7, 10, 11, 12}}},
        {4, {92, 16, false, {2, 4, 7, 13, 15}}},
        {5, {92, 18, true, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}}},
        {6, {92, 15, false, {13, 15}}},
        {7, {92, 20, false, {7, 9, 10, 13, 14, 17}}},
        {8, {90, 20, false, {5, 6, 7, 9, 13, 19, 20}}},
        {9, {90, 25, false, {}}},
        {10, {90, 30, false, {19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30}}},
        {11, {90, 20, true, {7, 10, 12, 13, 15, 33, 36}}},
        {12, {90, 25, false, {5, 6, 13, 15, 19, 20, 25, 27}}},
        {13, {72, 15, false, {5, 6, 7, 10}}},
        {14, {80, 15, false, {1, 2, 3, 4, 7, 14, 17}}},
        {15, {90, 30, false, {5, 6, 7, 8, 9, 10, 33, 35, 36}}},
        {16, {90, 25, false, {5, 10, 19, 31, 32, 33}}},
        {17, {90, 20, false, {5, 13, 31, 32, 33, 35, 36}}},
    };
}

} // namespace

GameTables::GameTables(Random& random)
    : random_(random)
    , patterns_(PATTERNS)
    , levels_(tableLevels())
{
    // Level 9 is listed with an empty comb, which choosePattern could not index, so it is filled
    // here. Repeats are allowed and make a pattern likelier; 25 to 36 never occur.
    std::vector<int>& nine = levels_[9].comb;
    for (int i = 0; i < 24; ++i)
        nine.push_back(random_.between(1, 24));
}

const Pattern& GameTables::pattern(int number) const
{
    assert(number >= 1 && number <= PATTERN_COUNT);
    return patterns_[static_cast<size_t>(number - 1)];
}

const Level& GameTables::level(int number)
{
    assert(number >= 1);
    auto it = levels_.find(number);
    if (it != levels_.end())
        return it->second;
    // Generated speeds run from 86 to 92 and durations from 15 to 40.
    Level l;
    l.changeSide = random_.between(0, 4) == 0;
    l.speed = 90 + random_.between(-4, 2);
    l.duration = 30 + random_.between(-15, 10);
    for (int i = 0; i < PATTERN_COUNT; ++i)
        l.comb.push_back(random_.between(1, PATTERN_COUNT));
    l.opstacleSize = 25;
    // Map nodes do not move, so references returned earlier survive this insertion.
    return levels_.emplace(number, std::move(l)).first->second;
}

int GameTables::choosePattern(int levelNumber, int gameTime)
{
    if (gameTime <= 2)
        return 1;
    const std::vector<int>& comb = level(levelNumber).comb;
    return comb[static_cast<size_t>(random_.between(1, static_cast<int>(comb.size())) - 1)];
}

} // namespace mh
