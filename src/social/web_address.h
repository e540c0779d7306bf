#pragma once
// Opening an address that came from outside the game (a list reply): only web pages are opened.

#include "app/app.h"
#include "platform/engine/native.h"

#include <string>

namespace mh
{

/// Opens a web address in the browser; anything else (file:, javascript:, a command) is refused and
/// noted in the trace. Returns whether it was opened.
bool openWebAddress(App& app, const std::string& url);

} // namespace mh
