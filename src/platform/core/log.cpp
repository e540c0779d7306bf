/*
 * Hands each message to the sink, or to stderr without one.
 */
#include "platform/core/log.h"

#include <cstdio>

namespace mh
{

void Log::write(const std::string& message) const
{
    if (sink_)
        sink_(message);
    else
        std::fprintf(stderr, "%s\n", message.c_str());
}

} // namespace mh
