#pragma once
// Opening an address that came from outside the game (a list reply): only web pages are opened.

#include "app/app.h"

#include <string>

namespace mh
{

/// Whether the address is an http or https address without blanks or control characters.
bool isWebAddress(const std::string& url);
/// Opens a web address in the browser; anything else (file:, javascript:, a command) is refused and
/// noted in the trace. Returns whether it was opened.
bool openWebAddress(App& app, const std::string& url);

} // namespace mh
