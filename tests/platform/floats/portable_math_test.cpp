// The float functions every build computes alike: as accurate as the C library's (against its double
// functions, rounded to float), the special values of C's Annex F, and the calls the compilers make in
// place of one another (sincosf for sinf and cosf, exp2f for powf of 2) giving the same bits.

#include "platform/floats/portable_math.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace mh
{
namespace
{

namespace pm = mh::portable;

uint32_t bitsOf(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

/// Floats between a and b (same sign, finite): how many ulps apart.
int64_t ulps(float a, float b)
{
    auto key = [](float f)
    {
        const int64_t u = bitsOf(f) & 0x7FFFFFFF;
        return (bitsOf(f) >> 31) ? -u : u;
    };
    return std::llabs(key(a) - key(b));
}

/// Inputs from a small generator of the test's own: uniform in [lo, hi], and log-uniform magnitudes
/// between 2^loExp and 2^hiExp (both signs when signed).
std::vector<float> inputs(float lo, float hi, int loExp, int hiExp, bool signedToo, int n)
{
    std::vector<float> out;
    uint64_t s = 0x9E3779B97F4A7C15ull;
    auto next = [&s]
    {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(s >> 32);
    };
    for (int i = 0; i < n; ++i)
    {
        const float unit = static_cast<float>(next() >> 8) * 0x1p-24f;
        out.push_back(lo + (hi - lo) * unit);
        float m = std::ldexp(1 + unit, loExp + static_cast<int>(next() % (hiExp - loExp + 1)));
        out.push_back(signedToo && (next() & 1) ? -m : m);
    }
    return out;
}

TEST(PortableMath, WithinOneUlpOfTheDoubleFunctionsRoundedAndAlmostAlwaysEqual)
{
    const int N = 100000;
    const struct
    {
        const char* name;
        float (*ours)(float, float);
        double (*reference)(double, double);
        std::vector<float> x, y; ///< y empty: a function of one argument
    } cases[] = {
        {"sinf",
         [](float x, float) { return pm::sinf(x); },
         [](double x, double) { return std::sin(x); },
         inputs(-10, 10, -30, 127, true, N),
         {}},
        {"cosf",
         [](float x, float) { return pm::cosf(x); },
         [](double x, double) { return std::cos(x); },
         inputs(-10, 10, -30, 127, true, N),
         {}},
        {"atan2f", [](float x, float y) { return pm::atan2f(x, y); },
         [](double x, double y) { return std::atan2(x, y); }, inputs(-10, 10, -60, 60, true, N),
         inputs(-3, 3, -60, 60, true, N)},
        {"powf", [](float x, float y) { return pm::powf(x, y); },
         [](double x, double y) { return std::pow(x, y); }, inputs(0, 4, -20, 20, false, N),
         inputs(-12, 12, -20, 2, true, N)},
        {"exp2f",
         [](float x, float) { return pm::exp2f(x); },
         [](double x, double) { return std::exp2(x); },
         inputs(-155, 130, -30, 7, true, N),
         {}},
        {"expf",
         [](float x, float) { return pm::expf(x); },
         [](double x, double) { return std::exp(x); },
         inputs(-106, 90, -30, 6, true, N),
         {}},
        {"logf",
         [](float x, float) { return pm::logf(x); },
         [](double x, double) { return std::log(x); },
         inputs(0, 3, -149, 127, false, N),
         {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        int64_t worst = 0;
        int differing = 0;
        for (size_t i = 0; i < c.x.size(); ++i)
        {
            const float x = c.x[i], y = c.y.empty() ? 0 : c.y[i];
            const float want = static_cast<float>(c.reference(x, y)), got = c.ours(x, y);
            if (std::isnan(want) || std::isnan(got))
            {
                EXPECT_EQ(std::isnan(want), std::isnan(got)) << x << " " << y;
                continue;
            }
            if (std::isinf(want) || want == 0)
            {
                EXPECT_EQ(bitsOf(got), bitsOf(want)) << x << " " << y;
                continue;
            }
            const int64_t d = ulps(got, want);
            worst = std::max(worst, d);
            differing += d != 0;
            EXPECT_LE(d, 1) << x << " " << y << ": " << got << " for " << want;
        }
        // Only a value within about 2^-26 of a float's half-way point may round the other way.
        EXPECT_LE(differing, static_cast<int>(c.x.size() / 100000)) << "worst " << worst;
    }
}

TEST(PortableMath, SpecialValuesFollowTheCStandard)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const float pi = 3.14159265358979f, max = std::numeric_limits<float>::max(),
                tiny = std::numeric_limits<float>::denorm_min();
    const struct
    {
        const char* what;
        float got, want; ///< NaN wants any NaN; a zero wants its sign
    } cases[] = {
        {"sin +0", pm::sinf(0.0f), 0.0f},
        {"sin -0", pm::sinf(-0.0f), -0.0f},
        {"sin tiny", pm::sinf(tiny), tiny},
        {"sin 1e-20", pm::sinf(1e-20f), 1e-20f},
        {"sin inf", pm::sinf(inf), nan},
        {"sin -inf", pm::sinf(-inf), nan},
        {"sin NaN", pm::sinf(nan), nan},
        {"sin max", pm::sinf(max), static_cast<float>(std::sin(static_cast<double>(max)))},
        {"sin -2^100", pm::sinf(-0x1p100f), static_cast<float>(std::sin(-0x1p100))},
        {"cos +0", pm::cosf(0.0f), 1},
        {"cos -0", pm::cosf(-0.0f), 1},
        {"cos inf", pm::cosf(inf), nan},
        {"cos NaN", pm::cosf(nan), nan},
        {"cos max", pm::cosf(max), static_cast<float>(std::cos(static_cast<double>(max)))},
        {"cos pi", pm::cosf(pi), -1},
        {"atan2 +0 +0", pm::atan2f(0.0f, 0.0f), 0.0f},
        {"atan2 -0 +0", pm::atan2f(-0.0f, 0.0f), -0.0f},
        {"atan2 +0 -0", pm::atan2f(0.0f, -0.0f), pi},
        {"atan2 -0 -0", pm::atan2f(-0.0f, -0.0f), -pi},
        {"atan2 +0 -1", pm::atan2f(0.0f, -1), pi},
        {"atan2 1 0", pm::atan2f(1, 0.0f), pi / 2},
        {"atan2 -1 -0", pm::atan2f(-1, -0.0f), -pi / 2},
        {"atan2 inf inf", pm::atan2f(inf, inf), pi / 4},
        {"atan2 inf -inf", pm::atan2f(inf, -inf), 3 * pi / 4},
        {"atan2 -1 inf", pm::atan2f(-1, inf), -0.0f},
        {"atan2 1 -inf", pm::atan2f(1, -inf), pi},
        {"atan2 -inf 5", pm::atan2f(-inf, 5), -pi / 2},
        {"atan2 1 1", pm::atan2f(1, 1), pi / 4},
        {"atan2 NaN 1", pm::atan2f(nan, 1), nan},
        {"atan2 1 NaN", pm::atan2f(1, nan), nan},
        {"pow NaN 0", pm::powf(nan, 0), 1},
        {"pow 1 NaN", pm::powf(1, nan), 1},
        {"pow -1 inf", pm::powf(-1, inf), 1},
        {"pow 2 NaN", pm::powf(2, nan), nan},
        {"pow -0 -3", pm::powf(-0.0f, -3), -inf},
        {"pow -0 -2", pm::powf(-0.0f, -2), inf},
        {"pow -0 3", pm::powf(-0.0f, 3), -0.0f},
        {"pow -0 0.5", pm::powf(-0.0f, 0.5f), 0.0f},
        {"pow 0.5 inf", pm::powf(0.5f, inf), 0.0f},
        {"pow 0.5 -inf", pm::powf(0.5f, -inf), inf},
        {"pow 3 -inf", pm::powf(3, -inf), 0.0f},
        {"pow -inf 3", pm::powf(-inf, 3), -inf},
        {"pow -inf -3", pm::powf(-inf, -3), -0.0f},
        {"pow -inf 2", pm::powf(-inf, 2), inf},
        {"pow inf -1", pm::powf(inf, -1), 0.0f},
        {"pow -2 3", pm::powf(-2, 3), -8},
        {"pow -2 0.5", pm::powf(-2, 0.5f), nan},
        {"pow 2 10", pm::powf(2, 10), 1024},
        {"pow 10 -3", pm::powf(10, -3), 0.001f},
        {"pow 2 128", pm::powf(2, 128), inf},
        {"pow 2 -149", pm::powf(2, -149), tiny},
        {"pow 2 -150", pm::powf(2, -150), 0.0f},
        {"exp2 -inf", pm::exp2f(-inf), 0.0f},
        {"exp2 inf", pm::exp2f(inf), inf},
        {"exp2 NaN", pm::exp2f(nan), nan},
        {"exp2 -0", pm::exp2f(-0.0f), 1},
        {"exp2 -149", pm::exp2f(-149), tiny},
        {"exp2 127", pm::exp2f(127), 0x1p127f},
        {"exp -inf", pm::expf(-inf), 0.0f},
        {"exp inf", pm::expf(inf), inf},
        {"exp 89", pm::expf(89), inf},
        {"exp NaN", pm::expf(nan), nan},
        {"exp 0", pm::expf(0), 1},
        {"log 1", pm::logf(1), 0.0f},
        {"log +0", pm::logf(0.0f), -inf},
        {"log -0", pm::logf(-0.0f), -inf},
        {"log -1", pm::logf(-1), nan},
        {"log inf", pm::logf(inf), inf},
        {"log NaN", pm::logf(nan), nan},
        {"log tiny", pm::logf(tiny), static_cast<float>(std::log(static_cast<double>(tiny)))},
    };
    for (const auto& c : cases)
    {
        if (std::isnan(c.want))
            EXPECT_TRUE(std::isnan(c.got)) << c.what << ": " << c.got;
        else
            EXPECT_EQ(bitsOf(c.got), bitsOf(c.want)) << c.what << ": " << c.got << " for " << c.want;
    }
}

TEST(PortableMath, TheCallsACompilerMakesInsteadGiveTheSameBits)
{
    // g++ makes sincosf of a sinf and a cosf of one angle, clang makes exp2f of powf(2, y): each build
    // must give the bits the other gets from the call it kept. And the C names are these functions.
    for (float x : inputs(-100, 100, -40, 127, true, 20000))
    {
        float s, c;
        pm::sincosf(x, &s, &c);
        ASSERT_EQ(bitsOf(s), bitsOf(pm::sinf(x))) << x;
        ASSERT_EQ(bitsOf(c), bitsOf(pm::cosf(x))) << x;
        ASSERT_EQ(bitsOf(pm::powf(2, x * 1e-2f)), bitsOf(pm::exp2f(x * 1e-2f))) << x;
        volatile float v = x; // keeps the compiler from computing the C call itself
        ASSERT_EQ(bitsOf(::sinf(v)), bitsOf(pm::sinf(x))) << x;
        ASSERT_EQ(bitsOf(::atan2f(v, 1.5f)), bitsOf(pm::atan2f(x, 1.5f))) << x;
    }
}

} // namespace
} // namespace mh
