#pragma once
// Percent-encoding as addresses, OAuth signatures and mailto: links need it (RFC 3986), and the
// decoding of form-encoded replies.

#include <string>
#include <utility>
#include <vector>

namespace mh
{

/// Every byte but A-Z a-z 0-9 - . _ ~ as %XX with upper-case hex digits (a blank is %20).
std::string percentEncode(const std::string& value);
/// Undoes form encoding: %XX to its byte and "+" to a blank.
std::string formDecode(const std::string& value);
/// The fields of a form-encoded text ("a=1&b=2"), decoded, in their order.
std::vector<std::pair<std::string, std::string>> parseFormFields(const std::string& text);

} // namespace mh
