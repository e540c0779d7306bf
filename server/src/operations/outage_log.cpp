/*
 * Limits failure lines to one per interval for the whole process: all callers share the same
 * static state, so different failures count against one another.
 */
#include "operations/outage_log.h"

#include "operations/log.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace mh
{

void logFailure(const char* format, ...)
{
    using Clock = std::chrono::steady_clock;
    constexpr auto kInterval = std::chrono::seconds(5);
    static std::mutex mutex;
    static Clock::time_point last;
    // Lets the first failure through whatever the clock reads, since last holds no real time yet.
    static bool any = false;
    static unsigned long heldBack = 0;

    std::lock_guard lock(mutex);
    auto now = Clock::now();
    if (any && now - last < kInterval)
    {
        // Only the count survives; it is reported by the next failure after the interval, not by a
        // timer.
        ++heldBack;
        return;
    }
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (heldBack > 0)
        logLine("%s (and %lu more failures in the last %lld s)", text, heldBack,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(now - last).count()));
    else
        logLine("%s", text);
    any = true;
    last = now;
    heldBack = 0;
}

} // namespace mh
