#pragma once
// Sign-in lock-out, fair to the owner: failures count per account and address pair, so that another
// address's failures never lock the owner out; an address with very many failures over all accounts is
// locked; and an account whose failures come from many addresses is slowed down for every address that has
// not signed in to it before.
//
// | tries of                     | counted within `window`    | then                                       |
// |------------------------------|----------------------------|--------------------------------------------|
// | one account from one address | maxPerPair                 | that pair locked for `lockout`             |
// | one address, any accounts    | maxPerAddress              | that address locked for `lockout`          |
// | one account, any addresses   | beyond freePerAccount      | one a delay (doubling, up to maxDelay)     |
//
// A try is counted as a failure when it is admitted, before its password is checked, so that tries in flight
// at the same time cannot slip past a limit; a success takes it back. Every refusal is decided before any
// password hashing.
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace mh
{

struct LockoutPolicy
{
    int maxPerPair = 5;
    // Generous: hundreds of players behind one carrier's address must not lock each other out.
    int maxPerAddress = 100;
    int freePerAccount = 10;
    std::chrono::seconds window{600};
    std::chrono::seconds lockout{600};
    std::chrono::milliseconds firstDelay{1000};
    std::chrono::milliseconds maxDelay{60'000};
    // How long an address that signed in to an account stays exempt from that account's slow-down.
    std::chrono::hours rememberFor{24 * 30};
};

// The key under which an address is counted: IPv4 as it is, IPv6 by its /64 (one subscriber's network
// usually), IPv4-mapped IPv6 as the IPv4 address; anything else as it is.
std::string addressKey(const std::string& address);

class LoginLimiter
{
public:
    using Clock = std::chrono::steady_clock;
    explicit LoginLimiter(LockoutPolicy p = {})
        : policy_(p)
    {
    }

    // Whether a sign-in to the account may be tried from this address now; an admitted try counts as a
    // failure until succeeded() takes it back.
    bool admit(const std::string& account, const std::string& address, Clock::time_point now);
    void succeeded(const std::string& account, const std::string& address, Clock::time_point now);

private:
    struct Track
    {
        std::deque<Clock::time_point> failures;
        Clock::time_point lockedUntil{};
        Clock::time_point lastTry{};
    };
    void expire(Track& t, Clock::time_point now) const;
    bool exempt(const std::string& account, const std::string& address, Clock::time_point now);
    void prune(Clock::time_point now);

    LockoutPolicy policy_;
    std::mutex mutex_;
    std::unordered_map<std::string, Track> pairs_, addresses_, accounts_;
    // Per account, the addresses that signed in to it and when they last did.
    std::unordered_map<std::string, std::vector<std::pair<std::string, Clock::time_point>>> known_;
    Clock::time_point lastPrune_{};
};

// At most `limit` events per address within a sliding window (successful sign-ins, new accounts), so that
// one address cannot keep the hashing busy with one valid account or fill the store with new ones.
class AddressRate
{
public:
    using Clock = std::chrono::steady_clock;
    AddressRate(int limit, std::chrono::seconds window)
        : limit_(limit)
        , window_(window)
    {
    }
    // True while the address has had fewer than `limit` events within the window.
    bool allowed(const std::string& address, Clock::time_point now);
    void record(const std::string& address, Clock::time_point now);
    // allowed() and record() at once: true when this event still fits (and is then counted).
    bool take(const std::string& address, Clock::time_point now);

private:
    bool fits(std::deque<Clock::time_point>& events, Clock::time_point now) const;
    void prune(Clock::time_point now);

    int limit_;
    std::chrono::seconds window_;
    std::mutex mutex_;
    std::unordered_map<std::string, std::deque<Clock::time_point>> events_;
    Clock::time_point lastPrune_{};
};

// At most `limit` jobs of one key at once (re-plays waiting or running, per address or per player): a job
// holds its place from take() until give(). Only keys with a job held are kept.
class AtOnce
{
public:
    explicit AtOnce(int limit)
        : limit_(limit)
    {
    }
    // True when the key had fewer than `limit` jobs held; the job is then held.
    bool take(const std::string& key);
    void give(const std::string& key);

private:
    int limit_;
    std::mutex mutex_;
    std::unordered_map<std::string, int> held_;
};

} // namespace mh
