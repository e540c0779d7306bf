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
// Well-formed UTF-8 (no overlong forms, surrogates or values past Unicode).
bool isValidUtf8(std::string_view text);
// A user name as it is stored and shown: Unicode white space trimmed, in NFC, 1 to 40 characters, none of
// them a control or format character (bidirectional overrides, zero-width characters) or otherwise
// invisible (the braille blank); at least one of them visible, and at most 4 combining marks on any one
// character (none before the first). Nothing when the name is refused.
std::optional<std::string> normalizeName(std::string_view raw);
// True when the name is already as normalizeName gives it.
bool isValidName(std::string_view name);
// The key that makes names unique: NFKC with case folding, then the skeleton of confusable characters, so
// that "Émile" and "émile", "ＡＮＡ" and "ana", or a Cyrillic "А" and a Latin "A" are one name.
std::string nameKey(std::string_view name);
std::optional<int> parseCountry(std::string_view text);                // 0 .. 197
std::optional<int64_t> parseWhole(std::string_view text, int64_t max); // 0 .. max

} // namespace mh
