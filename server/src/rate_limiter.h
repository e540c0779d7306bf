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

} // namespace mh
