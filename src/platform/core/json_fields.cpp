/*
 * Reads single fields from JSON of unknown shape. Each function first makes sure it has an object
 * holding the key, then checks the value's type, and answers nullopt where a check fails.
 */
#include "platform/core/json_fields.h"

#include <cmath>
#include <locale>
#include <sstream>

namespace mh
{

std::optional<double> numberField(const nlohmann::json& object, const char* key)
{
    if (!object.is_object() || !object.contains(key))
        return std::nullopt;
    // The const operator[] requires the key to exist, so the contains check must come before it.
    const nlohmann::json& v = object[key];
    double number = 0;
    if (v.is_number())
        number = v.get<double>();
    else if (v.is_string())
    {
        const std::string& text = v.get_ref<const std::string&>();
        // A stream in the classic locale, since the browser build's library has no from_chars for doubles.
        std::istringstream in(text);
        in.imbue(std::locale::classic());
        in >> std::noskipws >> number;
        // The number must fill the text: "12.5" reads as 12.5, while "12px" and " 12" give none.
        if (text.empty() || in.fail() || in.peek() != std::char_traits<char>::eof())
            return std::nullopt;
    }
    else
        return std::nullopt;
    return std::isfinite(number) ? std::optional<double>(number) : std::nullopt;
}

std::optional<std::string> textField(const nlohmann::json& object, const char* key)
{
    if (!object.is_object() || !object.contains(key) || !object[key].is_string())
        return std::nullopt;
    return object[key].get<std::string>();
}

} // namespace mh
