/*
 * Checks that the game's random generator is repeatable for a given seed and that adjacent seeds
 * do not yield overlapping streams. Both tests compare sequences drawn through between.
 */
#include "app/app.h"

#include <vector>

#include <gtest/gtest.h>

namespace mh
{
namespace
{

std::vector<int> draws(uint64_t seed, int n)
{
    Random r;
    r.seed(seed);
    std::vector<int> out;
    for (int i = 0; i < n; ++i)
        out.push_back(r.between(0, 1000000));
    return out;
}

TEST(Random, NeighbouringSeedsGiveStreamsOfTheirOwn)
{
    for (uint64_t seed : {0ULL, 5ULL, 41ULL, 1000ULL, 1766534400000ULL})
    {
        SCOPED_TRACE(seed);
        std::vector<int> a = draws(seed, 64), b = draws(seed + 1, 64);
        // Neither stream is the other one shifted by a few draws.
        for (int shift = 0; shift < 8; ++shift)
        {
            // Compares the 64 - shift values that overlap, 57 at shift 7. Checking both directions
            // catches either stream running ahead of the other.
            EXPECT_FALSE(std::equal(a.begin() + shift, a.end(), b.begin())) << "shift " << shift;
            EXPECT_FALSE(std::equal(b.begin() + shift, b.end(), a.begin())) << "shift " << shift;
        }
    }
}

TEST(Random, TheSameSeedGivesTheSameStream)
{
    EXPECT_EQ(draws(5, 100), draws(5, 100));
    // One draw moves the state on first, so the second seed has something to reset.
    Random r;
    r.seed(5);
    r.between(0, 9);
    r.seed(5); // seeding again starts the stream over
    Random fresh;
    fresh.seed(5);
    EXPECT_EQ(r.between(0, 1 << 30), fresh.between(0, 1 << 30));
}

} // namespace
} // namespace mh
