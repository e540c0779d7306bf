/*
 * Pins down three pieces of operator-facing behaviour: how command-line arguments become options,
 * how bursts of log lines are held back, and how a log line begins. Parsing is checked through its
 * result or through the std::invalid_argument it throws for a refused value. The throttle and the
 * prefix take their time as an argument, so these tests choose the instants themselves and never
 * sleep.
 */
#include "operations/log.h"
#include "operations/options.h"

#include <gtest/gtest.h>

using namespace mh;

TEST(Options, SynchronousIsFullByDefaultNormalOnRequestAndOnlyForSqlite)
{
    EXPECT_EQ(parseOptions({"--db", "a.db"}).synchronous, SqliteSync::Full);
    EXPECT_EQ(parseOptions({"--db", "a.db", "--synchronous", "full"}).synchronous, SqliteSync::Full);
    EXPECT_EQ(parseOptions({"--db", "a.db", "--synchronous", "normal"}).synchronous, SqliteSync::Normal);
    EXPECT_EQ(parseOptions({"--postgres", "host=x"}).synchronous, SqliteSync::Full);
    // Gives the exception's text, or an empty string when parsing succeeds. Searching an empty
    // string for the expected words finds npos, so a wrongly accepted option fails the checks
    // below.
    auto reason = [](const std::vector<std::string>& args)
    {
        try
        {
            parseOptions(args);
        }
        catch (const std::invalid_argument& e)
        {
            return std::string(e.what());
        }
        return std::string();
    };
    EXPECT_NE(reason({"--db", "a.db", "--synchronous", "off"}).find("expected full or normal"),
              std::string::npos);
    EXPECT_NE(reason({"--postgres", "host=x", "--synchronous", "normal"}).find("SQLite (--db) only"),
              std::string::npos);
    // Full is also the default, yet naming it with PostgreSQL is refused: the parser has to notice
    // that the option was given, not just compare its value.
    EXPECT_NE(reason({"--postgres", "host=x", "--synchronous", "full"}).find("SQLite (--db) only"),
              std::string::npos);
}

// A flood of failing connections writes a few lines a period, and the next line says how many were held.
TEST(LogThrottle, LetsABurstThroughAPeriodAndCountsTheRest)
{
    LogThrottle log(10, std::chrono::seconds(60));
    LogThrottle::Clock::time_point t0{};
    t0 += std::chrono::hours(1);
    int written = 0;
    uint64_t held = 0;
    // The 300 calls span 299 ms, well inside one 60-second period, so ten pass and 290 are held.
    for (int i = 0; i < 300; ++i)
        written += log.admit(t0 + std::chrono::milliseconds(i), &held) ? 1 : 0;
    EXPECT_EQ(written, 10);
    EXPECT_EQ(held, 0u);
    // At 61 s the first period is over. The count arrives with the admitted line: 300 - 10 = 290.
    ASSERT_TRUE(log.admit(t0 + std::chrono::seconds(61), &held));
    EXPECT_EQ(held, 290u) << "the first line of the next period tells the held ones";
}

TEST(Log, LinesStartWithTheUTCTimeToTheMillisecond)
{
    using namespace std::chrono;
    struct Case
    {
        system_clock::time_point when;
        const char* prefix;
    };
    // The second case needs padding: 45 ms must print as .045, not .45.
    const Case cases[] = {
        {system_clock::time_point{}, "1970-01-01T00:00:00.000Z mirrorhop-server: "},
        {system_clock::time_point{seconds(1798575603) + milliseconds(45)},
         "2026-12-29T20:20:03.045Z mirrorhop-server: "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(logPrefix(c.when), c.prefix);
}

TEST(Options, ListenTakesIPv4IPv6AndNames)
{
    struct Case
    {
        std::string listen;
        std::optional<std::string> host; // nothing: refused
        uint16_t port = 0;
    };
    // An IPv6 address needs brackets to set its colons apart from the port's, and brackets take
    // nothing but IPv6. Port 65536 would wrap to 0 in 16 bits, and 0 is itself accepted, so the
    // range must be checked before narrowing.
    const Case cases[] = {
        {"127.0.0.1:8080", "127.0.0.1", 8080},
        {"0.0.0.0:80", "0.0.0.0", 80},
        {"[::1]:8080", "::1", 8080},
        {"[::]:0", "::", 0},
        {"localhost:9000", "localhost", 9000},
        {"::1:8080", std::nullopt},
        {"[::1]", std::nullopt},
        {"[1.2.3.4]:80", std::nullopt},
        {"999.1.1.1:80", std::nullopt},
        {"no-such-host.invalid:80", std::nullopt},
        {"127.0.0.1:65536", std::nullopt},
        {":8080", std::nullopt},
    };
    for (const auto& c : cases)
    {
        std::vector<std::string> args = {"--db", "a.db", "--listen", c.listen};
        if (!c.host)
        {
            EXPECT_THROW(parseOptions(args), std::invalid_argument) << c.listen;
            continue;
        }
        Options o = parseOptions(args);
        EXPECT_EQ(o.host, *c.host) << c.listen;
        EXPECT_EQ(o.port, c.port) << c.listen;
    }
}

// An allowed origin goes into a header as it is: only a scheme, a host and a port.
TEST(Options, AllowOriginTakesOnlyAnOrigin)
{
    for (const char* ok : {"http://127.0.0.1:9000", "https://play.example.org", "http://[::1]:8080"})
        EXPECT_EQ(parseOptions({"--db", "a.db", "--allow-origin", ok}).allowOrigin, ok);
    // The value with a line break matters most: copied into a reply, it would end the header and
    // start a second one.
    for (const char* bad : {"", "*", "127.0.0.1:9000", "http://", "http://a.org/path", "http://a.org\r\nX: y",
                            "ftp://a.org", "http://a.org "})
        EXPECT_THROW(parseOptions({"--db", "a.db", "--allow-origin", bad}), std::invalid_argument) << bad;
}
