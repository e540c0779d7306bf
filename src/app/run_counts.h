#pragma once
// A run's counters and the one table of their weights: a clock second is worth 10 points, a star 5 and
// a square passed 3. The game scene counts; the result scene receives the plain counts and weights them.

namespace mh
{

/// A run's counts: clock seconds, stars collected, squares passed.
struct RunCounts
{
    int time = 0;
    int stars = 0;
    int squares = 0;
};

/// What each counter is worth.
inline constexpr RunCounts COUNTER_WEIGHTS{10, 5, 3};

/// Each count times its weight.
constexpr RunCounts weighted(const RunCounts& plain)
{
    return {plain.time * COUNTER_WEIGHTS.time, plain.stars * COUNTER_WEIGHTS.stars,
            plain.squares * COUNTER_WEIGHTS.squares};
}

/// The run's total score.
constexpr long long totalScore(const RunCounts& plain)
{
    const RunCounts w = weighted(plain);
    return static_cast<long long>(w.time) + w.stars + w.squares;
}

} // namespace mh
