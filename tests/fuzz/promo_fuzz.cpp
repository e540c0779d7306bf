// The cross-promotion list reply as the maker's server, or anybody between, could send it.
#include "social/entry_points.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<mh::PromoGame> games;
    std::string error;
    mh::myCrossPromotion::parseGames(std::string(reinterpret_cast<const char*>(data), size), "https://x/", games,
                                     error);
    if (games.size() > 30)
        __builtin_trap();
    return 0;
}
