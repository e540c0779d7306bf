#pragma once
// The server's log: one line per event on stderr, each beginning with the UTC time to the millisecond, so
// that lines from several processes or a restart sort into one story.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace mh
{

// printf-style; one whole line (no trailing newline needed), written at once so that threads never mix.
// The text must carry nothing a player sent.
void logLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// What an operator can look at when the store fails, for the end of a failure's line.
constexpr const char* kStoreAdvice =
    "check the store (free disk space, the file's permissions, or PostgreSQL's own log and that it runs)";

// "2027-01-03T20:20:03.123Z mirrorhop-server: ", the start of every line.
std::string logPrefix(std::chrono::system_clock::time_point when);

// Lets through at most `burst` log lines per `period` and counts the others, so that a flood of failing
// connections cannot flood the log.
class LogThrottle
{
public:
    using Clock = std::chrono::steady_clock;
    LogThrottle(unsigned burst, std::chrono::seconds period)
        : burst_(burst)
        , period_(period)
    {
    }
    // True when a line may be written now; *suppressed then holds how many were held back since the last
    // line written.
    bool admit(Clock::time_point now, uint64_t* suppressed);

private:
    std::mutex mutex_;
    unsigned burst_;
    std::chrono::seconds period_;
    Clock::time_point periodStart_{};
    unsigned used_ = 0;
    uint64_t held_ = 0;
};

} // namespace mh
