/*
 * Rebuilds a form body field by field, keeping the order and the separators, so that "a=1&pw=x"
 * masked for pw becomes "a=1&pw=***".
 */
#include "platform/http.h"

namespace mh
{

std::string maskFormField(const std::string& body, const std::string& name)
{
    std::string out;
    size_t start = 0;
    while (start <= body.size())
    {
        size_t end = body.find('&', start);
        if (end == std::string::npos)
            end = body.size();
        const std::string field = body.substr(start, end - start);
        if (start)
            out += '&';
        // The "=" in the prefix keeps pw from matching pwd=1.
        out += field.rfind(name + "=", 0) == 0 ? name + "=***" : field;
        start = end + 1;
    }
    return out;
}

} // namespace mh
