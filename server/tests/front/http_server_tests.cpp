#include "front/http_server.h"

#include <gtest/gtest.h>

using namespace mh;

// Behind a proxy only the entry the proxy appended counts, in one spelling, and anything else is refused, so
// that a forged header can neither pick the address a limit counts nor make the server keep a long text.
TEST(ForwardedFor, TakesTheProxysEntryOnly)
{
    struct Case
    {
        std::string header;
        std::optional<std::string> address;
    };
    const Case cases[] = {
        {"203.0.113.7", "203.0.113.7"},
        {"1.1.1.1, 203.0.113.7", "203.0.113.7"},
        {"1.1.1.1,203.0.113.7 ", "203.0.113.7"},
        {"2001:DB8:0:0::1", "2001:db8::1"},
        {"1.1.1.1, 2001:db8::1", "2001:db8::1"},
        {"203.0.113.7, forged", std::nullopt},
        {"", std::nullopt},
        {"unknown", std::nullopt},
        {"203.0.113.7:443", std::nullopt},
        {"1.1.1.1, " + std::string(50 * 1024, 'a'), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(forwardedClientAddress(c.header), c.address) << c.header.substr(0, 40);
}
