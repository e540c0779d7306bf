/*
 * Builds each log line as one string, prefix first, before any of it goes to stderr. logLine takes
 * its prefix from logPrefix and does not consult LogThrottle, so a caller that wants a limit asks
 * admit first and logs only when it returns true.
 */
#include "operations/log.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <ctime>

#include <unistd.h>

namespace mh
{

std::string logPrefix(std::chrono::system_clock::time_point when)
{
    using namespace std::chrono;
    const auto millis = duration_cast<milliseconds>(when.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(millis / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(
        text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ mirrorhop-server: ", utc.tm_year + 1900,
        utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis % 1000));
    return text;
}

void logLine(const char* format, ...)
{
    const std::string prefix = logPrefix(std::chrono::system_clock::now());
    std::string line = prefix;
    char text[1024];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0)
        return;
    // vsnprintf returns the length the whole message would have had, so a message of 3000 bytes is
    // cut to the 1023 that fit before the terminator.
    line.append(text, std::min(static_cast<size_t>(n), sizeof text - 1));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    // A message of several lines keeps the time on each of them.
    for (size_t at = 0; (at = line.find('\n', at)) != std::string::npos;)
    {
        line.insert(at + 1, prefix);
        // Steps over the newline and the inserted prefix, so the search goes on in the message's
        // own text.
        at += 1 + prefix.size();
    }
    line += '\n';
    // One write: lines of several threads never interleave.
    for (size_t done = 0; done < line.size();)
    {
        ssize_t w = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (w <= 0)
            return;
        done += static_cast<size_t>(w);
    }
}

bool LogThrottle::admit(Clock::time_point now, uint64_t* suppressed)
{
    std::lock_guard lock(mutex_);
    if (now - periodStart_ >= period_)
    {
        periodStart_ = now;
        used_ = 0;
    }
    if (used_ >= burst_)
    {
        // A refused caller's *suppressed is left untouched; the count is handed over and reset by
        // the next admitted line, even one in a later period.
        ++held_;
        return false;
    }
    ++used_;
    *suppressed = held_;
    held_ = 0;
    return true;
}

} // namespace mh
