#pragma once
// Fields of a JSON object read from outside (a file the game wrote, a server's reply), where any
// field may be missing, null or of another type than the game wrote: such a field reads as none
// instead of throwing.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace mh
{

/// A finite number: a JSON number or a text holding one in decimal; none for anything else.
std::optional<double> numberField(const nlohmann::json& object, const char* key);
/// A text field; none when it is missing or not a text.
std::optional<std::string> textField(const nlohmann::json& object, const char* key);

} // namespace mh
