/*
 * Two in-memory limiters keep recent event times per key, with the oldest at the front, and take
 * the current time from the caller. The sign-in limiter turns too many failures into a timed lock
 * on an account or address; the other simply counts events per address in a sliding window. Public
 * methods take the mutex and private helpers rely on it being held. Times passed in should not run
 * backwards, as expiry looks at the front of each queue.
 */
#include "rate_limiter.h"

namespace mh
{

bool LoginLimiter::locked(std::unordered_map<std::string, Track>& m, const std::string& k,
                          Clock::time_point now)
{
    // Uses find so that merely asking creates no entry.
    auto it = m.find(k);
    return it != m.end() && it->second.lockedUntil > now;
}

bool LoginLimiter::allowed(const std::string& account, const std::string& address, Clock::time_point now)
{
    std::lock_guard lock(mutex_);
    return !locked(accounts_, account, now) && !locked(addresses_, address, now);
}

void LoginLimiter::record(std::unordered_map<std::string, Track>& m, const std::string& k, int max,
                          Clock::time_point now)
{
    // With the default policy, failures at 0, 100, 200, 300 and 400 seconds make five, so the
    // account is locked until 1000. Clearing the list lets the count start from zero after the
    // lock.
    auto& t = m[k];
    while (!t.failures.empty() && now - t.failures.front() >= policy_.window)
        t.failures.pop_front();
    t.failures.push_back(now);
    if (static_cast<int>(t.failures.size()) >= max)
    {
        t.lockedUntil = now + policy_.lockout;
        t.failures.clear();
    }
}

void LoginLimiter::failed(const std::string& account, const std::string& address, Clock::time_point now)
{
    std::lock_guard lock(mutex_);
    record(accounts_, account, policy_.maxPerAccount, now);
    record(addresses_, address, policy_.maxPerAddress, now);
    // Runs at most once per window, so the full walk is not paid on every failure.
    if (now - lastPrune_ > policy_.window)
        prune(now);
}

// Forgets the account's failures but not the address's, so one good sign-in does not excuse
// failures on other accounts. A running lock also stays.
void LoginLimiter::succeeded(const std::string& account, Clock::time_point now)
{
    std::lock_guard lock(mutex_);
    auto it = accounts_.find(account);
    if (it != accounts_.end() && it->second.lockedUntil <= now)
        accounts_.erase(it);
}

// Forgets entries with no recent failure and no running lock-out, so memory follows recent traffic only.
void LoginLimiter::prune(Clock::time_point now)
{
    lastPrune_ = now;
    for (auto* m : {&accounts_, &addresses_})
    {
        for (auto it = m->begin(); it != m->end();)
        {
            const Track& t = it->second;
            bool stale =
                t.lockedUntil <= now && (t.failures.empty() || now - t.failures.back() >= policy_.window);
            it = stale ? m->erase(it) : std::next(it);
        }
    }
}

// Also trims the queue it is given: an event exactly one window old no longer counts.
bool AddressRate::fits(std::deque<Clock::time_point>& events, Clock::time_point now) const
{
    while (!events.empty() && now - events.front() >= window_)
        events.pop_front();
    return static_cast<int>(events.size()) < limit_;
}

bool AddressRate::allowed(const std::string& address, Clock::time_point now)
{
    std::lock_guard lock(mutex_);
    auto it = events_.find(address);
    return it == events_.end() || fits(it->second, now);
}

void AddressRate::record(const std::string& address, Clock::time_point now)
{
    std::lock_guard lock(mutex_);
    auto& events = events_[address];
    // Called for its trimming; the event is counted even when the address is already at its limit.
    fits(events, now);
    events.push_back(now);
    if (now - lastPrune_ > window_)
        prune(now);
}

// Test and count happen under one lock, so two callers cannot both get the last place. A refused
// event is not counted: with a limit of 3 in 60 seconds and events at 0, 10 and 20, one at 30 is
// refused and one at 60 fits.
bool AddressRate::take(const std::string& address, Clock::time_point now)
{
    std::lock_guard lock(mutex_);
    auto& events = events_[address];
    if (!fits(events, now))
        return false;
    events.push_back(now);
    if (now - lastPrune_ > window_)
        prune(now);
    return true;
}

// Forgets addresses without an event in the window, so memory follows recent traffic only.
void AddressRate::prune(Clock::time_point now)
{
    lastPrune_ = now;
    for (auto it = events_.begin(); it != events_.end();)
        it = it->second.empty() || now - it->second.back() >= window_ ? events_.erase(it) : std::next(it);
}

} // namespace mh
