/*
 * Turns the operator's JSON file into a list in memory and answers requests from it. loadPromo
 * takes the whole file or throws, so one bad entry leaves no partial list. promoReply filters that
 * list by platform and app and writes the matches as JSON text, in file order.
 */
#include "protocol/promo.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace mh
{

PromoList loadPromo(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot read " + path + "; check --promo");
    // With exceptions off, broken JSON gives a discarded value, which is not an array, so the next
    // check refuses it too.
    nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
    if (!doc.is_array())
        throw std::runtime_error(path + " is not a JSON array; fix the file given to --promo");
    PromoList list;
    for (const auto& e : doc)
    {
        PromoEntry p;
        if (e.is_array() && e.size() == 4 &&
            std::all_of(e.begin(), e.end(), [](auto& v) { return v.is_string(); }))
        {
            // The short form carries no filters, so promoReply never skips it.
            p = {e[0], e[1], e[2], e[3], {}, {}};
        }
        else if (e.is_object() && e.value("title", nlohmann::json()).is_string())
        {
            p.title = e.value("title", "");
            p.description = e.value("description", "");
            p.picture = e.value("picture", "");
            p.address = e.value("address", "");
            if (e.contains("platforms"))
                p.platforms = e["platforms"].get<std::vector<int>>();
            if (e.contains("exclude_app"))
                p.excludeApp = e["exclude_app"].get<int>();
        }
        else
        {
            throw std::runtime_error(path +
                                     ": each entry needs a title, description, picture and address; fix "
                                     "the file given to --promo");
        }
        list.push_back(std::move(p));
    }
    return list;
}

std::string promoReply(const PromoList& list, int appId, int os)
{
    // Made an array up front so that no match gives "[]" rather than "null".
    nlohmann::json out = nlohmann::json::array();
    for (const auto& p : list)
    {
        // With platforms 1 and 3, a request with os 2 skips the entry.
        if (!p.platforms.empty() &&
            std::find(p.platforms.begin(), p.platforms.end(), os) == p.platforms.end())
            continue;
        if (p.excludeApp && *p.excludeApp == appId)
            continue;
        out.push_back({p.title, p.description, p.picture, p.address});
    }
    return out.dump();
}

} // namespace mh
