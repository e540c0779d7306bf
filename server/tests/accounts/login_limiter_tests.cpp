#include "accounts/rate_limiter.h"

#include <gtest/gtest.h>

using namespace mh;

// Tries are counted when admitted; failures lock one account from one address, or one address over all
// accounts, for the lock-out time; the owner's own address is never locked by someone else's failures.
TEST(LoginLimiter, LocksTheAccountAndAddressPairForTheLockoutTime)
{
    using namespace std::chrono;
    LoginLimiter::Clock::time_point t0{};
    LockoutPolicy policy;
    policy.maxPerAddress = 10;
    policy.freePerAccount = 1000; // no slow-down here
    struct Case
    {
        const char* name;
        int triesOnAccount; // same account, same address
        int triesOnAddress; // different accounts, same address
        seconds spread;     // time between tries
        seconds checkAfter; // after the last try
        const char* account;
        const char* address;
        bool admitted;
    };
    const Case cases[] = {
        {"five tries are made", 4, 0, seconds(1), seconds(1), "bob", "1.2.3.4", true},
        {"after five the pair is locked", 5, 0, seconds(1), seconds(1), "bob", "1.2.3.4", false},
        {"the lock lasts ten minutes", 5, 0, seconds(1), seconds(599), "bob", "1.2.3.4", false},
        {"and then lifts", 5, 0, seconds(1), seconds(601), "bob", "1.2.3.4", true},
        {"tries spread past the window do not add up", 5, 0, seconds(200), seconds(1), "bob", "1.2.3.4",
         true},
        {"the owner's address is not locked", 5, 0, seconds(1), seconds(1), "bob", "5.6.7.8", true},
        {"nor another account from the same address", 5, 0, seconds(1), seconds(1), "alice", "1.2.3.4", true},
        {"nine across accounts leave the address open", 0, 9, seconds(1), seconds(1), "someone", "1.2.3.4",
         true},
        {"ten lock the address", 0, 10, seconds(1), seconds(1), "someone", "1.2.3.4", false},
        {"an address of the same /64 is the same", 0, 10, seconds(1), seconds(1), "someone", "2001:db8::9",
         false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        LoginLimiter lim(policy);
        const std::string from =
            std::string(c.address).find(':') != std::string::npos ? "2001:db8::1" : "1.2.3.4";
        auto t = t0 + hours(1);
        for (int i = 0; i < c.triesOnAccount; ++i, t += c.spread)
            ASSERT_TRUE(lim.admit("bob", addressKey(from), t));
        for (int i = 0; i < c.triesOnAddress; ++i, t += c.spread)
            ASSERT_TRUE(lim.admit("user" + std::to_string(i), addressKey(from), t));
        t -= c.spread;
        EXPECT_EQ(lim.admit(c.account, addressKey(c.address), t + c.checkAfter), c.admitted);
    }
    LoginLimiter lim(policy);
    for (int i = 0; i < 4; ++i)
        lim.admit("bob", "1.2.3.4", t0);
    lim.succeeded("bob", "1.2.3.4", t0);
    EXPECT_TRUE(lim.admit("bob", "1.2.3.4", t0)) << "a success forgets the pair's failures";
}

// Failures of one account from many addresses slow every new address down, one try per delay that doubles;
// an address that signed in to the account before is not slowed.
TEST(LoginLimiter, SlowsAnAccountDownForAddressesItHasNotSeen)
{
    using namespace std::chrono;
    LockoutPolicy policy;
    policy.freePerAccount = 3;
    policy.firstDelay = seconds(1);
    policy.maxDelay = seconds(4);
    LoginLimiter lim(policy);
    auto t = LoginLimiter::Clock::time_point{} + hours(1);
    ASSERT_TRUE(lim.admit("bob", "9.9.9.9", t));
    lim.succeeded("bob", "9.9.9.9", t); // the owner's address
    int address = 0;
    auto stranger = [&] { return "10.0.0." + std::to_string(++address); };
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(lim.admit("bob", stranger(), t)) << "free tries";
    struct Step
    {
        milliseconds after; // since the last admitted try
        bool admitted;
    };
    const Step steps[] = {
        {milliseconds(0), false},    {milliseconds(1000), true}, // the first delay: 1 s
        {milliseconds(1500), false}, {milliseconds(2000), true}, // then 2 s
        {milliseconds(4000), true},                              // then 4 s, the most
        {milliseconds(3999), false}, {milliseconds(4000), true},
    };
    auto last = t;
    for (const auto& st : steps)
    {
        const bool admitted = lim.admit("bob", stranger(), last + st.after);
        EXPECT_EQ(admitted, st.admitted) << st.after.count() << " ms after the last try";
        if (admitted)
            last += st.after;
        EXPECT_TRUE(lim.admit("bob", "9.9.9.9", last + st.after)) << "the owner's address is never slowed";
        lim.succeeded("bob", "9.9.9.9", last + st.after);
    }
    EXPECT_TRUE(lim.admit("alice", stranger(), last)) << "other accounts are not slowed";
}

TEST(LoginLimiter, AddressesCountByTheirNetwork)
{
    const std::pair<const char*, const char*> cases[] = {
        {"198.51.100.7", "198.51.100.7"},
        {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
        {"2001:db8:1:2::ffff", "2001:db8:1:2::/64"},
        {"::ffff:198.51.100.7", "198.51.100.7"},
        {"?", "?"},
    };
    for (const auto& [address, key] : cases)
        EXPECT_EQ(addressKey(address), key) << address;
}
