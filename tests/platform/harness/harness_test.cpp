/*
 * Passes single script lines to parseScript and checks the arguments a good line yields and which
 * lines are refused. Each case has its own output vector and error text, so nothing carries over
 * from the line before.
 */
#include "platform/harness/harness.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace mh
{
namespace
{

TEST(ScriptParse, QuotedNamesKeepTheirBlanksAndPlainNamesAreOneWord)
{
    struct Case
    {
        const char* line;
        std::string name;
    };
    const Case cases[] = {
        {"10 press \"images/my button.png\"", "images/my button.png"},
        {"10 press images/icons/play.png", "images/icons/play.png"},
        {"10 shot \"after the hop\"  ", "after the hop"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line);
        std::vector<ScriptCommand> out;
        std::string error;
        ASSERT_TRUE(parseScript(c.line, "s", out, error)) << error;
        ASSERT_EQ(out.size(), 1u);
        ASSERT_EQ(out[0].args.size(), 1u);
        EXPECT_EQ(out[0].args[0], c.name);
    }
}

TEST(ScriptParse, PlainDecimalsAreAcceptedAndEverythingElseIsNot)
{
    struct Case
    {
        const char* line;
        bool ok;
    };
    // Near neighbours show each limit: `3` passes as the first argument of down while `3.0` and
    // `-1` fail, a time may have a fraction but no minus sign, and exponents are refused in times
    // and coordinates alike.
    const Case cases[] = {
        {"0 tap 10 20", true},      {"12.5 tap -3.5 0.25", true}, {"10 down 3 1 2", true},
        {"10 down 3.0 1 2", false}, {"10 down -1 1 2", false},    {"1e3 tap left", false},
        {"10 tap 1e2 5", false},    {"10 tap 200000 5", false},   {"-5 tap left", false},
        {"10 alert 0", false},      {"10 alert 2", true},         {"10 press two words", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line);
        std::vector<ScriptCommand> out;
        std::string error;
        EXPECT_EQ(parseScript(c.line, "s", out, error), c.ok) << error;
    }
}

} // namespace
} // namespace mh
