/*
 * Percent-encodes single values and takes form-encoded text apart again. parseFormFields() splits
 * at the separators first and passes each name and value to formDecode() afterwards, so an encoded
 * %26 or %3D inside a value stays data.
 */
#include "platform/core/url_encoding.h"

namespace mh
{

std::string percentEncode(const std::string& value)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size() * 3);
    for (const char c : value)
    {
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                                byte == '~';
        if (unreserved)
            out += c;
        else
        {
            out += '%';
            // The high half of the byte comes first: '/' is 0x2F and becomes %2F.
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

// A % without two hex digits after it is copied as it stands, so "100%" comes back unchanged.
// There is one pass only: %252B becomes %2B, not +.
std::string formDecode(const std::string& value)
{
    auto hex = [](char c) -> int
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i)
    {
        if (value[i] == '+')
            out += ' ';
        else if (value[i] == '%' && i + 2 < value.size() && hex(value[i + 1]) >= 0 && hex(value[i + 2]) >= 0)
        {
            out += static_cast<char>(hex(value[i + 1]) * 16 + hex(value[i + 2]));
            i += 2;
        }
        else
            out += value[i];
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> parseFormFields(const std::string& text)
{
    std::vector<std::pair<std::string, std::string>> fields;
    size_t start = 0;
    while (start <= text.size())
    {
        size_t end = text.find('&', start);
        if (end == std::string::npos)
            end = text.size();
        std::string part = text.substr(start, end - start);
        // Empty parts, as in a&&b or after a last &, add no field.
        if (!part.empty())
        {
            // Only the first = separates: a=b=c gives a and b=c, and a lone name gets an empty
            // value.
            size_t eq = part.find('=');
            if (eq == std::string::npos)
                fields.emplace_back(formDecode(part), "");
            else
                fields.emplace_back(formDecode(part.substr(0, eq)), formDecode(part.substr(eq + 1)));
        }
        start = end + 1;
    }
    return fields;
}

} // namespace mh
