#pragma once
// The operator's cross-promotion list, read from a JSON file.
// The file is an array of entries, each either [title, description, picture, address] or an object
// {"title", "description", "picture", "address", "platforms": [1, 3], "exclude_app": 11}; an entry
// without "platforms" is for every platform.
#include <optional>
#include <string>
#include <vector>

namespace mh
{

struct PromoEntry
{
    std::string title, description, picture, address;
    std::vector<int> platforms; // empty: every platform
    std::optional<int> excludeApp;
};

using PromoList = std::vector<PromoEntry>;

PromoList loadPromo(const std::string& path); // throws with the reason on a bad file
std::string promoReply(const PromoList& list, int appId, int os);

} // namespace mh
