#include "platform/floats/portable_math.h"

#include <cstdint>
#include <cstring>
#include <limits>

// Nothing here calls the C library's float functions: the compilers may not turn a computation into
// one of them (they would bind to the functions below), and the C library's are what this replaces.

namespace mh::portable
{

namespace
{

constexpr double PI = 0x1.921fb54442d18p+1;
constexpr double PI_2 = 0x1.921fb54442d18p+0;
constexpr double PI_4 = 0x1.921fb54442d18p-1;
constexpr double PI_3_4 = 0x1.2d97c7f3321d2p+1;
constexpr double LN2 = 0x1.62e42fefa39efp-1;
constexpr double INV_LN2 = 0x1.71547652b82fep+0;
// ln 2 in two parts: the first with its low bits zero, so that k * LN2_HI is exact for |k| < 2^11.
constexpr double LN2_HI = 0x1.62e42fefa3800p-1;
constexpr double LN2_LO = 0x1.ef35793c76730p-45;

// 2/pi, 32 bits a word, from the first bit after the point.
constexpr uint32_t TWO_OVER_PI[] = {0xA2F9836E, 0x4E441529, 0xFC2757D1, 0xF534DDC0, 0xDB629599,
                                    0x3C439041, 0xFE5163AB, 0xDEBBC561, 0xB7246E3A, 0x424DD2E0};

uint32_t bitsOf(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

float floatOf(uint32_t u)
{
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

double doubleOf(uint64_t u)
{
    double d;
    std::memcpy(&d, &u, sizeof d);
    return d;
}

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

/// 2^k for -1022 <= k <= 1023.
double pow2(int k)
{
    return doubleOf(static_cast<uint64_t>(k + 1023) << 52);
}

/// Splits |x| >= pi/4 (finite) into r + q * pi/2 with |r| <= pi/4; answers q mod 4. The product of x's
/// 24-bit significand with the 96 bits of 2/pi that matter for it is taken exactly in integers, so even
/// the largest floats keep about 64 good bits of r.
int reduce(float ax, double& r)
{
    const uint32_t u = bitsOf(ax);
    const uint32_t m = (u & 0x7FFFFF) | 0x800000;
    const int e = static_cast<int>(u >> 23) - 150; // ax = m * 2^e
    // Bits of 2/pi worth 4 or more in x * 2/pi give whole turns: the window starts after them.
    const int first = e >= 2 ? e - 1 : 1; // 1 is the first bit after the point
    const int point = first + 95 - e;     // where the product's point lies, in bits from its lowest
    const int word = (first - 1) / 32, shift = (first - 1) % 32;
    auto at = [&](int i) -> uint32_t
    {
        return shift == 0 ? TWO_OVER_PI[word + i]
                          : (TWO_OVER_PI[word + i] << shift) | (TWO_OVER_PI[word + i + 1] >> (32 - shift));
    };
    const uint32_t w2 = at(0), w1 = at(1), w0 = at(2);
    const uint64_t p0 = static_cast<uint64_t>(m) * w0;
    const uint64_t p1 = static_cast<uint64_t>(m) * w1 + (p0 >> 32);
    const uint64_t hi = static_cast<uint64_t>(m) * w2 + (p1 >> 32);
    const uint64_t lo = (p1 << 32) | (p0 & 0xFFFFFFFFu);
    // The product is hi:lo with its point at bit `point` (94..120): two bits of quadrant above it.
    const int s = point - 64;
    int q = static_cast<int>((hi >> s) & 3);
    const uint64_t fraction = (hi << (64 - s)) | (lo >> s); // the 64 bits after the point
    int64_t f;
    if (fraction >> 63)
    {
        // Past half a quadrant: the next one, from below.
        q = (q + 1) & 3;
        f = -static_cast<int64_t>(~fraction) - 1;
    }
    else
        f = static_cast<int64_t>(fraction);
    r = static_cast<double>(f) * (PI_2 * 0x1p-64);
    return q;
}

/// sin r for |r| <= pi/4 (Taylor to r^17: the rest is below 2^-60 of the result).
double sinKernel(double r)
{
    const double z = r * r;
    const double p =
        -1.0 / 6 +
        z * (1.0 / 120 +
             z * (-1.0 / 5040 +
                  z * (1.0 / 362880 +
                       z * (-1.0 / 39916800 + z * (1.0 / 6227020800 + z * (-1.0 / 1307674368000 +
                                                                           z * (1.0 / 355687428096000)))))));
    return r + r * z * p;
}

/// cos r for |r| <= pi/4 (Taylor to r^18).
double cosKernel(double r)
{
    const double z = r * r;
    const double p =
        -1.0 / 2 +
        z * (1.0 / 24 +
             z * (-1.0 / 720 + z * (1.0 / 40320 +
                                    z * (-1.0 / 3628800 + z * (1.0 / 479001600 +
                                                               z * (-1.0 / 87178291200 +
                                                                    z * (1.0 / 20922789888000 +
                                                                         z * (-1.0 / 6402373705728000))))))));
    return 1 + z * p;
}

/// sin and cos of a finite float, in double.
void sinCos(float x, double& s, double& c)
{
    const uint32_t u = bitsOf(x), au = u & 0x7FFFFFFF;
    double r;
    int q = 0;
    if (au < 0x3F490FDB) // below pi/4
        r = floatOf(au);
    else
        q = reduce(floatOf(au), r);
    const double sr = sinKernel(r), cr = cosKernel(r);
    switch (q)
    {
    case 0:
        s = sr, c = cr;
        break;
    case 1:
        s = cr, c = -sr;
        break;
    case 2:
        s = -sr, c = -cr;
        break;
    default:
        s = -cr, c = sr;
        break;
    }
    if (u >> 31)
        s = -s;
}

/// atan t for 0 < t < inf, in double: three halvings of the angle take t below tan(pi/32), where the
/// series to t^17 leaves less than 2^-60.
double atanPositive(double t)
{
    const bool inverted = t > 1;
    if (inverted)
        t = 1 / t;
    for (int i = 0; i < 3; ++i)
        t = t / (1 + __builtin_sqrt(1 + t * t));
    const double z = t * t;
    const double p =
        -1.0 / 3 +
        z * (1.0 / 5 +
             z * (-1.0 / 7 +
                  z * (1.0 / 9 + z * (-1.0 / 11 + z * (1.0 / 13 + z * (-1.0 / 15 + z * (1.0 / 17)))))));
    const double a = 8 * (t + t * z * p);
    return inverted ? PI_2 - a : a;
}

/// e^r for |r| <= 0.35 (Taylor to r^14).
double expKernel(double r)
{
    double p = 1.0 / 87178291200; // 1/14!
    const double inverseFactorials[] = {1.0 / 6227020800,
                                        1.0 / 479001600,
                                        1.0 / 39916800,
                                        1.0 / 3628800,
                                        1.0 / 362880,
                                        1.0 / 40320,
                                        1.0 / 5040,
                                        1.0 / 720,
                                        1.0 / 120,
                                        1.0 / 24,
                                        1.0 / 6,
                                        1.0 / 2,
                                        1.0,
                                        1.0};
    for (double k : inverseFactorials)
        p = k + r * p;
    return p;
}

/// 2^v in double for a finite v; 0 below the floats' range, infinity above it.
double exp2Double(double v)
{
    if (v >= 128)
        return INF;
    if (v <= -150)
        return 0;
    const int k = static_cast<int>(v + (v >= 0 ? 0.5 : -0.5));
    return expKernel((v - k) * LN2) * pow2(k);
}

/// log2 x for a finite float x > 0, in double; whole powers of two give exactly their exponent.
double log2Positive(float x)
{
    uint32_t u = bitsOf(x);
    int k = 0;
    if (u < 0x800000) // subnormal: scaled up first, exactly
    {
        u = bitsOf(x * 0x1p25f);
        k = -25;
    }
    k += static_cast<int>(u >> 23) - 127;
    double m = floatOf((u & 0x7FFFFF) | 0x3F800000); // [1, 2)
    if (m > 0x1.6a09e6p+0)                           // sqrt 2
    {
        m /= 2;
        ++k;
    }
    // ln m = 2 atanh s, s = (m - 1) / (m + 1), |s| <= 0.172: the series to s^21 leaves less than 2^-60.
    const double s = (m - 1) / (m + 1), z = s * s;
    const double p =
        1.0 / 3 +
        z * (1.0 / 5 +
             z * (1.0 / 7 +
                  z * (1.0 / 9 +
                       z * (1.0 / 11 +
                            z * (1.0 / 13 + z * (1.0 / 15 + z * (1.0 / 17 + z * (1.0 / 19 + z / 21))))))));
    const double lnM = 2 * s + 2 * s * z * p;
    return k + lnM * INV_LN2;
}

bool isInteger(float y)
{
    // Every float from 2^23 up is whole.
    const float a = y < 0 ? -y : y;
    return a >= 0x1p23f || static_cast<float>(static_cast<int32_t>(a)) == a;
}

bool isOdd(float y)
{
    const float a = y < 0 ? -y : y;
    return a < 0x1p24f && isInteger(y) && (static_cast<int32_t>(a) & 1);
}

/// sin x or cos x: a NaN gives itself back, an infinity a NaN.
float sinOrCos(float x, bool cosine)
{
    if (x != x)
        return x;
    if ((bitsOf(x) & 0x7FFFFFFF) == 0x7F800000)
        return NaN;
    double s, c;
    sinCos(x, s, c);
    return static_cast<float>(cosine ? c : s);
}

} // namespace

float sinf(float x)
{
    return sinOrCos(x, false);
}

float cosf(float x)
{
    return sinOrCos(x, true);
}

void sincosf(float x, float* s, float* c)
{
    if (x != x || (bitsOf(x) & 0x7FFFFFFF) == 0x7F800000)
    {
        *s = *c = x != x ? x : NaN;
        return;
    }
    double ds, dc;
    sinCos(x, ds, dc);
    *s = static_cast<float>(ds);
    *c = static_cast<float>(dc);
}

float atan2f(float y, float x)
{
    if (x != x || y != y)
        return x != x ? x : y;
    const bool yNegative = bitsOf(y) >> 31, xNegative = bitsOf(x) >> 31;
    const double ay = yNegative ? -static_cast<double>(y) : y, ax = xNegative ? -static_cast<double>(x) : x;
    double a;
    if (ay == 0)
        a = xNegative ? PI : 0;
    else if (ax == 0)
        a = PI_2;
    else if (ax == INF && ay == INF)
        a = xNegative ? PI_3_4 : PI_4;
    else if (ax == INF)
        a = xNegative ? PI : 0;
    else if (ay == INF)
        a = PI_2;
    else
    {
        const double b = atanPositive(ay / ax);
        a = xNegative ? PI - b : b;
    }
    const float r = static_cast<float>(a);
    return yNegative ? -r : r;
}

float exp2f(float x)
{
    if (x != x)
        return x;
    return static_cast<float>(exp2Double(x));
}

float expf(float x)
{
    if (x != x)
        return x;
    if (x > 100)
        return INF;
    if (x < -110)
        return 0;
    const double k = static_cast<double>(static_cast<int>(x * INV_LN2 + (x >= 0 ? 0.5 : -0.5)));
    const double r = (x - k * LN2_HI) - k * LN2_LO;
    return static_cast<float>(expKernel(r) * pow2(static_cast<int>(k)));
}

float logf(float x)
{
    if (x != x)
        return x;
    if (x == 0)
        return -INF;
    if (x < 0)
        return NaN;
    if (x == INF)
        return x;
    return static_cast<float>(log2Positive(x) * LN2);
}

float powf(float x, float y)
{
    if (y == 0 || x == 1)
        return 1;
    if (x != x || y != y)
        return x != x ? x : y;
    // What a compiler may put in place of the call, exactly.
    if (y == 1)
        return x;
    if (y == 2)
        return x * x;
    const bool odd = isOdd(y);
    const float ax = x < 0 ? -x : x;
    if (x == 0)
    {
        if (y < 0)
            return odd && (bitsOf(x) >> 31) ? -INF : INF;
        return odd ? x : 0.0f;
    }
    if (y == INF || y == -INF)
    {
        if (ax == 1)
            return 1;
        return (ax < 1) == (y < 0) ? INF : 0.0f;
    }
    if (ax == INF)
    {
        const float r = y < 0 ? 0.0f : INF;
        return x < 0 && odd ? -r : r;
    }
    if (x < 0 && !isInteger(y))
        return NaN;
    const float r = static_cast<float>(exp2Double(y * log2Positive(ax)));
    return x < 0 && odd ? -r : r;
}

} // namespace mh::portable

// The C names: the program's calls (the physics library's among them, natively through the executable's
// exported symbols) bind to these instead of the C library's.
extern "C"
{
    float sinf(float x)
    {
        return mh::portable::sinf(x);
    }
    float cosf(float x)
    {
        return mh::portable::cosf(x);
    }
    void sincosf(float x, float* s, float* c)
    {
        mh::portable::sincosf(x, s, c);
    }
    float atan2f(float y, float x)
    {
        return mh::portable::atan2f(y, x);
    }
    float powf(float x, float y)
    {
        return mh::portable::powf(x, y);
    }
    float exp2f(float x)
    {
        return mh::portable::exp2f(x);
    }
    float expf(float x)
    {
        return mh::portable::expf(x);
    }
    float logf(float x)
    {
        return mh::portable::logf(x);
    }
}
