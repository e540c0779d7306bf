#pragma once
// The debug log: one line per message, to stderr unless a sink is set (tests capture it).

#include <functional>
#include <string>

namespace mh
{

void debugLog(const std::string& message);
/// Replaces where log lines go; an empty function restores stderr.
void setLogSink(std::function<void(const std::string&)> sink);

} // namespace mh
