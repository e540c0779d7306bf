/*
 * Fills and searches the list of reply headers, addHeaderLine() adding what HttpReply::header()
 * later looks up, and masks fields in form bodies.
 */
#include "platform/backends/http/http.h"

#include <strings.h>

namespace mh
{

std::string HttpReply::header(const std::string& name) const
{
    // When a header came more than once, the first one wins.
    for (const auto& [n, v] : headers)
        if (strcasecmp(n.c_str(), name.c_str()) == 0)
            return v;
    return {};
}

void addHeaderLine(std::vector<std::pair<std::string, std::string>>& headers, const std::string& line)
{
    if (line.rfind("HTTP/", 0) == 0)
    {
        headers.clear();
        return;
    }
    const size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0)
        return;
    // For a blank value such as "X: \r\n", begin stops at the "\r" and end falls back to the
    // colon, so end < begin gives "".
    size_t begin = line.find_first_not_of(" \t", colon + 1), end = line.find_last_not_of(" \t\r\n");
    std::string value = begin == std::string::npos || end < begin ? "" : line.substr(begin, end - begin + 1);
    headers.emplace_back(line.substr(0, colon), std::move(value));
}

std::string maskFormField(const std::string& body, const std::string& name)
{
    std::string out;
    size_t start = 0;
    // With <=, a trailing "&" still yields its last, empty field, so "a=1&" comes back unchanged.
    while (start <= body.size())
    {
        size_t end = body.find('&', start);
        if (end == std::string::npos)
            end = body.size();
        const std::string field = body.substr(start, end - start);
        if (start)
            out += '&';
        out += field.rfind(name + "=", 0) == 0 ? name + "=***" : field;
        start = end + 1;
    }
    return out;
}

} // namespace mh
