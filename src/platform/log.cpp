/*
 * Sends each message to a replaceable sink, or to stderr while none is set.
 */
#include "platform/log.h"

#include <cstdio>

namespace mh
{
namespace
{
std::function<void(const std::string&)>& sink()
{
    // Built on first use, so logging works during static initialisation too.
    static std::function<void(const std::string&)> s;
    return s;
}
} // namespace

void debugLog(const std::string& message)
{
    if (sink())
        sink()(message);
    else
        std::fprintf(stderr, "%s\n", message.c_str());
}

void setLogSink(std::function<void(const std::string&)> s)
{
    sink() = std::move(s);
}

} // namespace mh
