#pragma once
// Decoding of application/x-www-form-urlencoded bodies and the checks on each field.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mh
{

struct Form
{
    std::vector<std::pair<std::string, std::string>> fields;
    // The first value of a field, or nothing when absent.
    std::optional<std::string> get(std::string_view name) const;
};

// Returns nothing for a body with broken percent escapes.
std::optional<Form> parseForm(std::string_view body);
std::optional<std::string> percentDecode(std::string_view text);

std::string trim(std::string_view text);
// Player ids and Facebook ids: 1 to 20 decimal digits, without leading zeros ("0" itself is signed out).
bool isDecimalId(std::string_view text);
// User names: 1 to 40 characters of valid UTF-8 without control characters (checked after trimming).
bool isValidName(std::string_view name);
// The key that makes names unique: trimmed, ASCII letters folded to lower case.
std::string nameKey(std::string_view name);
std::optional<int> parseCountry(std::string_view text);                // 0 .. 197
std::optional<int64_t> parseWhole(std::string_view text, int64_t max); // 0 .. max

} // namespace mh
