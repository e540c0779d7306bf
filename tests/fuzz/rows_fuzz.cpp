// A leaderboard reply and a sign-in reply's rows as a hostile server could send them.
#include "online/leaderboard_client.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mh::LeaderboardRows rows;
    mh::decodeLeaderboardRows(std::string(reinterpret_cast<const char*>(data), size), rows);
    if (rows.size() > 20)
        __builtin_trap(); // no more rows than the screen shows
    for (const mh::LeaderboardRow& row : rows)
        if (row.name.size() > 40 * 4)
            __builtin_trap();
    return 0;
}
