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
        out += field.rfind(name + "=", 0) == 0 ? name + "=***" : field;
        start = end + 1;
    }
    return out;
}

std::string formEncode(const std::string& value)
{
    // Every byte but A-Z a-z 0-9 - _ . ~ as %XX (capitals, as libcurl writes them); a form writes its
    // blanks as "+".
    static const char hex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(value.size());
    for (unsigned char c : value)
    {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~')
            encoded += static_cast<char>(c);
        else if (c == ' ')
            encoded += '+';
        else
        {
            encoded += '%';
            encoded += hex[c >> 4];
            encoded += hex[c & 15];
        }
    }
    return encoded;
}

} // namespace mh
