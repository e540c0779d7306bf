#pragma once
// Failures that repeat at every request while PostgreSQL is away: one line every few seconds,
// with the count of the lines held back, instead of one line per request.
namespace mh
{

// printf-style; the text must carry nothing a player sent.
void logFailure(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace mh
