#pragma once
// One unique sort key per player: better score first, then whoever reached it first.
// The top 24 bits hold (kScoreCeiling - score), the low 39 bits an ever-growing "reached" counter.
#include <cstdint>

namespace mh
{

inline constexpr int64_t kScoreCeiling = (int64_t{1} << 24) - 1; // 16,777,215
inline constexpr int kSeqBits = 39;
inline constexpr int64_t kSeqMask = (int64_t{1} << kSeqBits) - 1;

inline int64_t makeRankKey(int64_t score, int64_t seq)
{
    return ((kScoreCeiling - score) << kSeqBits) | (seq & kSeqMask);
}
inline int64_t scoreOfKey(int64_t key)
{
    return kScoreCeiling - (key >> kSeqBits);
}
inline int64_t seqOfKey(int64_t key)
{
    return key & kSeqMask;
}
// Smallest key any player with this score can have: counting keys below it counts better scores.
inline int64_t firstKeyOfScore(int64_t score)
{
    return makeRankKey(score, 0);
}

} // namespace mh
