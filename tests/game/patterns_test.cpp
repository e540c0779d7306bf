// The rule tables by direct calls.

#include "game/patterns.h"

#include <set>

#include <gtest/gtest.h>

namespace mh
{
namespace
{

TEST(Patterns, TableHas36PatternsWith1And5BothALoneGroundSquare)
{
    Random random;
    GameTables t(random);
    for (int n : {1, 5})
    {
        EXPECT_EQ(t.pattern(n).n1, CELL_SQUARE);
        EXPECT_EQ(t.pattern(n).n2, CELL_EMPTY);
        EXPECT_EQ(t.pattern(n).n3, CELL_EMPTY);
    }
    struct Case
    {
        int n, n1, n2, n3;
    };
    // Each row is a pattern number followed by its three cells, so pattern 12 is 2, 2, 1.
    for (Case c : {Case{2, 2, 2, 0}, Case{7, 1, 2, 0}, Case{12, 2, 2, 1}, Case{19, 3, 0, 0},
                   Case{24, 2, 2, 3}, Case{30, 2, 3, 3}, Case{33, 3, 1, 2}, Case{36, 3, 2, 1}})
    {
        EXPECT_EQ(t.pattern(c.n).n1, c.n1) << c.n;
        EXPECT_EQ(t.pattern(c.n).n2, c.n2) << c.n;
        EXPECT_EQ(t.pattern(c.n).n3, c.n3) << c.n;
    }
}

TEST(Patterns, LevelTableIsAsWritten)
{
    Random random;
    GameTables t(random);
    struct Case
    {
        int n, speed, duration;
        bool changeSide;
        size_t combSize;
    };
    // The columns are level, speed, duration, side change and number of patterns to draw from.
    // Level 5, for example, has speed 92 and duration 18, changes sides and draws from 18
    // patterns.
    for (Case c : {Case{1, 100, 10, false, 3}, Case{2, 97, 12, false, 4}, Case{3, 94, 14, false, 6},
                   Case{4, 92, 16, false, 5}, Case{5, 92, 18, true, 18}, Case{6, 92, 15, false, 2},
                   Case{7, 92, 20, false, 6}, Case{8, 90, 20, false, 7}, Case{9, 90, 25, false, 24},
                   Case{10, 90, 30, false, 12}, Case{11, 90, 20, true, 7}, Case{12, 90, 25, false, 8},
                   Case{13, 72, 15, false, 4}, Case{14, 80, 15, false, 7}, Case{15, 90, 30, false, 9},
                   Case{16, 90, 25, false, 6}, Case{17, 90, 20, false, 7}})
    {
        const Level& l = t.level(c.n);
        EXPECT_EQ(l.speed, c.speed) << c.n;
        EXPECT_EQ(l.duration, c.duration) << c.n;
        EXPECT_EQ(l.changeSide, c.changeSide) << c.n;
        EXPECT_EQ(l.comb.size(), c.combSize) << c.n;
        EXPECT_EQ(l.opstacleSize, 25) << c.n;
    }
    // The sizes above would not notice one pattern number swapped for another, so three lists are
    // compared in full.
    EXPECT_EQ(t.level(1).comb, (std::vector<int>{5, 6, 7}));
    EXPECT_EQ(t.level(11).comb, (std::vector<int>{7, 10, 12, 13, 15, 33, 36}));
    EXPECT_EQ(t.level(17).comb, (std::vector<int>{5, 13, 31, 32, 33, 35, 36}));
}

TEST(Patterns, Level10DrawsFromExactlyTheTwelveLongSquarePatterns)
{
    Random random;
    GameTables t(random);
    std::vector<int> expected;
    for (int n = 19; n <= 30; ++n)
        expected.push_back(n);
    // Comparing vectors also fixes the order: 19 to 30, ascending, each once.
    EXPECT_EQ(t.level(10).comb, expected);
}

TEST(Patterns, Level9Draws24PatternsFrom1To24AndDiffersFromRunToRun)
{
    Random random;
    random.seed(7);
    GameTables first(random);
    // Both tables draw on the same generator, so the second continues where the first left off.
    // That is why their lists differ although there was just one seed.
    GameTables second(random);
    for (GameTables* t : {&first, &second})
    {
        ASSERT_EQ(t->level(9).comb.size(), 24u);
        for (int n : t->level(9).comb)
        {
            EXPECT_GE(n, 1);
            EXPECT_LE(n, 24);
        }
    }
    EXPECT_NE(first.level(9).comb, second.level(9).comb);
}

TEST(Patterns, GeneratedLevelsStayWithinTheirRangesAndAreKeptForTheRun)
{
    Random random;
    random.seed(3);
    GameTables t(random);
    EXPECT_EQ(t.levelCount(), 17u);
    int mirrors = 0;
    // Levels 18 to 417 are 400 levels beyond the 17 written ones, and each is made when it is
    // first asked for.
    for (int n = 18; n < 418; ++n)
    {
        const Level& l = t.level(n);
        EXPECT_GE(l.speed, 86);
        EXPECT_LE(l.speed, 92);
        EXPECT_GE(l.duration, 15);
        EXPECT_LE(l.duration, 40);
        ASSERT_EQ(l.comb.size(), 36u);
        for (int p : l.comb)
        {
            EXPECT_GE(p, 1);
            EXPECT_LE(p, 36);
        }
        // changeSide adds 1 when true, so mirrors counts the levels that change sides.
        mirrors += l.changeSide;
    }
    // One in five of 400 levels is 80 on average, and the bounds are set wide around that so that
    // they do not hang on the exact draws.
    EXPECT_GT(mirrors, 40); // one in five
    EXPECT_LT(mirrors, 130);
    // Taken by value, because a reference into the table would be compared with itself and would
    // not notice a level made anew.
    Level copy = t.level(18);
    t.level(19);
    EXPECT_EQ(t.level(18).comb, copy.comb);
    EXPECT_EQ(t.level(18).speed, copy.speed);
    // Asking again for levels 18 and 19 must not have added any: 17 + 400 = 417.
    EXPECT_EQ(t.levelCount(), 417u);
}

TEST(Patterns, EveryCombEntryIsAPatternNumber)
{
    Random random;
    GameTables t(random);
    // Going up to 30 covers the 17 written levels and 13 generated ones.
    for (int n = 1; n <= 30; ++n)
        for (int p : t.level(n).comb)
        {
            EXPECT_GE(p, 1) << n;
            EXPECT_LE(p, PATTERN_COUNT) << n;
        }
}

TEST(Patterns, ChoiceIsPattern1WhileGameTimeIsAtMost2)
{
    Random random;
    GameTables t(random);
    for (int time : {0, 1, 2})
        for (int i = 0; i < 50; ++i)
            EXPECT_EQ(t.choosePattern(4, time), 1);
    std::set<int> seen;
    for (int i = 0; i < 500; ++i)
        seen.insert(t.choosePattern(4, 3));
    // Equal sets mean that nothing outside level 4's list was drawn and that each of its five
    // patterns turned up. With 500 draws, missing one by chance is practically impossible.
    EXPECT_EQ(seen, (std::set<int>{2, 4, 7, 13, 15}));
}

TEST(Patterns, FiltersMeetOnlyWhereTheRulesSay)
{
    struct Case
    {
        CollisionFilter a, b;
        bool meet;
    };
    // Among these pairs a pickup meets nothing but a character, so stars pass through squares,
    // lines, sensors and each other. A sensor reacts to squares but not to characters.
    for (Case c : {
             Case{FILTER_CHARACTER, FILTER_SQUARE, true},
             Case{FILTER_CHARACTER, FILTER_PICKUP, true},
             Case{FILTER_CHARACTER, FILTER_LINE, true},
             Case{FILTER_SQUARE, FILTER_SENSOR, true},
             Case{FILTER_SQUARE, FILTER_LINE, true},
             Case{FILTER_CHARACTER, FILTER_CHARACTER, false},
             Case{FILTER_SQUARE, FILTER_SQUARE, false},
             Case{FILTER_SQUARE, FILTER_PICKUP, false},
             Case{FILTER_PICKUP, FILTER_PICKUP, false},
             Case{FILTER_PICKUP, FILTER_LINE, false},
             Case{FILTER_PICKUP, FILTER_SENSOR, false},
             Case{FILTER_CHARACTER, FILTER_SENSOR, false},
             Case{FILTER_SENSOR, FILTER_LINE, false},
         })
    {
        EXPECT_EQ(filtersMeet(c.a, c.b), c.meet) << c.a.categoryBits << " " << c.b.categoryBits;
    }
}

} // namespace
} // namespace mh
