#pragma once
// The server's log: one line per event on stderr, each beginning with the UTC time to the millisecond, so
// that lines from several processes or a restart sort into one story.
#include <chrono>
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

} // namespace mh
