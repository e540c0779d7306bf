#pragma once
// Sign-in lock-out: too many failures for one account or from one address within the window
// lock that account or address for the lock-out time.
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace mh
{

struct LockoutPolicy
{
    int maxPerAccount = 5;
    int maxPerAddress = 10;
    std::chrono::seconds window{600};
    std::chrono::seconds lockout{600};
};

class LoginLimiter
{
public:
    using Clock = std::chrono::steady_clock;
    explicit LoginLimiter(LockoutPolicy p = {})
        : policy_(p)
    {
    }

    bool allowed(const std::string& account, const std::string& address, Clock::time_point now);
    void failed(const std::string& account, const std::string& address, Clock::time_point now);
    void succeeded(const std::string& account, Clock::time_point now);

private:
    struct Track
    {
        std::deque<Clock::time_point> failures;
        Clock::time_point lockedUntil{};
    };
    bool locked(std::unordered_map<std::string, Track>& m, const std::string& k, Clock::time_point now);
    void record(std::unordered_map<std::string, Track>& m, const std::string& k, int max,
                Clock::time_point now);
    void prune(Clock::time_point now);

    LockoutPolicy policy_;
    std::mutex mutex_;
    std::unordered_map<std::string, Track> accounts_, addresses_;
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

} // namespace mh
