/*
 * Reads optional fields from JSON of unknown shape: a non-object, an absent key or a wrong type
 * gives nullopt, not an exception.
 */
#include "platform/json_fields.h"

#include <charconv>
#include <cmath>

namespace mh
{

std::optional<double> numberField(const nlohmann::json& object, const char* key)
{
    if (!object.is_object() || !object.contains(key))
        return std::nullopt;
    const nlohmann::json& v = object[key];
    double number = 0;
    if (v.is_number())
        number = v.get<double>();
    else if (v.is_string())
    {
        const std::string& text = v.get_ref<const std::string&>();
        const char* end = text.data() + text.size();
        // The whole string must be a number: "12" passes, "12px", " 12" and "+12" do not.
        const auto [stop, error] = std::from_chars(text.data(), end, number);
        if (error != std::errc() || stop != end || text.empty())
            return std::nullopt;
    }
    else
        return std::nullopt;
    // from_chars accepts "inf" and "nan", so they are dropped here.
    return std::isfinite(number) ? std::optional<double>(number) : std::nullopt;
}

std::optional<std::string> textField(const nlohmann::json& object, const char* key)
{
    if (!object.is_object() || !object.contains(key) || !object[key].is_string())
        return std::nullopt;
    return object[key].get<std::string>();
}

} // namespace mh
