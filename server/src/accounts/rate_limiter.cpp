/*
 * Decides from recent events whether a sign-in, another limited event or a job may go ahead. For a
 * sign-in, admit() counts the try in three maps (pair, address, account) before the password is
 * checked, and succeeded() takes it back. Times are queued oldest first, so old ones leave at the
 * front and the newest at the back tells whether an entry is stale. Each class guards its maps
 * with its own mutex; the private helpers take no lock and rely on the caller holding it. The
 * current time comes in as an argument.
 */
#include "accounts/rate_limiter.h"

#include <algorithm>
#include <cstring>

#include <arpa/inet.h>

namespace mh
{

std::string addressKey(const std::string& address)
{
    // IPv4 text does not parse as IPv6, so it leaves unchanged right here.
    unsigned char raw[16];
    if (inet_pton(AF_INET6, address.c_str(), raw) != 1)
        return address;
    // These 12 bytes mark an IPv4-mapped address; the IPv4 address is in the last 4.
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    char out[INET6_ADDRSTRLEN] = {};
    if (std::memcmp(raw, mapped, sizeof mapped) == 0)
    {
        inet_ntop(AF_INET, raw + 12, out, sizeof out);
        return out;
    }
    // Clearing the lower 64 bits gives every host of one network the same key, and printing from
    // the bytes makes different spellings of an address equal.
    std::memset(raw + 8, 0, 8);
    inet_ntop(AF_INET6, raw, out, sizeof out);
    return std::string(out) + "/64";
}

void LoginLimiter::expire(Track& t, Clock::time_point now) const
{
    while (!t.failures.empty() && now - t.failures.front() >= policy_.window)
        t.failures.pop_front();
}

// Spares the account's slow-down only; the pair and address locks are tested before this is asked.
// An entry past rememberFor no longer counts, even if prune() has not removed it yet.
bool LoginLimiter::exempt(const std::string& account, const std::string& address, Clock::time_point now)
{
    auto it = known_.find(account);
    if (it == known_.end())
        return false;
    return std::any_of(it->second.begin(), it->second.end(),
                       [&](const auto& k)
                       { return k.first == address && now - k.second < policy_.rememberFor; });
}

bool LoginLimiter::admit(const std::string& account, const std::string& address, Clock::time_point now)
{
    std::lock_guard lock(mutex_);
    // Has to come before the references below are taken, since pruning may erase the entries they
    // would point to.
    if (now - lastPrune_ > policy_.window)
        prune(now);
    // The line break keeps account "ab" with address "c" apart from account "a" with address "bc".
    const std::string pairKey = account + '\n' + address;
    Track& pair = pairs_[pairKey];
    Track& from = addresses_[address];
    Track& acc = accounts_[account];
    // A try refused here is not recorded, so knocking on a lock does not prolong it. With window
    // and lockout both 600 s, the failures that set a lock have expired when it ends.
    if (pair.lockedUntil > now || from.lockedUntil > now)
        return false;
    expire(pair, now);
    expire(from, now);
    expire(acc, now);
    const int beyond = static_cast<int>(acc.failures.size()) - policy_.freePerAccount;
    if (!exempt(account, address, now))
    {
        if (beyond >= 0)
        {
            // With the defaults, 10 counted failures give beyond 0 and a delay of 1 s, 13 give 8
            // s, and 16 give 64 s, cut to 60 s. Capping the shift at 20 keeps the product far from
            // overflowing.
            auto delay = policy_.firstDelay * (int64_t{1} << std::min(beyond, 20));
            if (now - acc.lastTry < std::min<std::chrono::milliseconds>(delay, policy_.maxDelay))
                return false;
        }
        // Set only for tries that pass the delay, so refused ones do not push the next chance
        // further away.
        acc.lastTry = now;
    }
    acc.failures.push_back(now);
    pair.failures.push_back(now);
    from.failures.push_back(now);
    // The try that reaches a limit is still made; the next one is refused, unless this one succeeds.
    if (static_cast<int>(pair.failures.size()) >= policy_.maxPerPair)
        pair.lockedUntil = now + policy_.lockout;
    if (static_cast<int>(from.failures.size()) >= policy_.maxPerAddress)
        from.lockedUntil = now + policy_.lockout;
    return true;
}

void LoginLimiter::succeeded(const std::string& account, const std::string& address, Clock::time_point now)
{
    std::lock_guard lock(mutex_);
    // The pair starts afresh, its lock included, while the account and the address get back just
    // this one try; other failures stay counted against them.
    if (auto it = pairs_.find(account + '\n' + address); it != pairs_.end())
        pairs_.erase(it);
    // The newest entry may belong to another try in flight, but what matters is that the count
    // drops by one.
    if (auto it = accounts_.find(account); it != accounts_.end() && !it->second.failures.empty())
        it->second.failures.pop_back();
    if (auto it = addresses_.find(address); it != addresses_.end() && !it->second.failures.empty())
    {
        it->second.failures.pop_back();
        // Only tries admitted alongside this one can have set the lock: they are all still counted.
        if (static_cast<int>(it->second.failures.size()) < policy_.maxPerAddress)
            it->second.lockedUntil = {};
    }
    auto& known = known_[account];
    auto same = std::find_if(known.begin(), known.end(), [&](const auto& k) { return k.first == address; });
    if (same != known.end())
        same->second = now;
    else
    {
        // A few addresses per account: the oldest goes first.
        if (known.size() >= 8)
            known.erase(std::min_element(known.begin(), known.end(),
                                         [](const auto& a, const auto& b) { return a.second < b.second; }));
        known.emplace_back(address, now);
    }
}

// Forgets entries with no recent failure and no running lock-out, and addresses remembered too long, so
// memory follows recent traffic only.
void LoginLimiter::prune(Clock::time_point now)
{
    lastPrune_ = now;
    for (auto* m : {&pairs_, &addresses_, &accounts_})
    {
        for (auto it = m->begin(); it != m->end();)
        {
            const Track& t = it->second;
            // The newest failure is enough to test: once it is outside the window, all older ones
            // are too. A running lock keeps the entry even then.
            bool stale =
                t.lockedUntil <= now && (t.failures.empty() || now - t.failures.back() >= policy_.window);
            it = stale ? m->erase(it) : std::next(it);
        }
    }
    for (auto it = known_.begin(); it != known_.end();)
    {
        auto& list = it->second;
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&](const auto& k) { return now - k.second >= policy_.rememberFor; }),
                   list.end());
        it = list.empty() ? known_.erase(it) : std::next(it);
    }
}

bool AddressRate::fits(std::deque<Clock::time_point>& events, Clock::time_point now) const
{
    while (!events.empty() && now - events.front() >= window_)
        events.pop_front();
    return static_cast<int>(events.size()) < limit_;
}

bool AddressRate::allowed(const std::string& address, Clock::time_point now)
{
    std::lock_guard lock(mutex_);
    // Looked up with find(), so that merely asking about an unknown address adds no entry.
    auto it = events_.find(address);
    return it == events_.end() || fits(it->second, now);
}

void AddressRate::record(const std::string& address, Clock::time_point now)
{
    std::lock_guard lock(mutex_);
    auto& events = events_[address];
    // Called only to drop expired events; its answer is ignored, so the event is counted even
    // beyond the limit.
    fits(events, now);
    events.push_back(now);
    if (now - lastPrune_ > window_)
        prune(now);
}

// Checks and counts under one lock; with allowed() and then record(), two threads could both get
// the last place. A refused event is not counted.
bool AddressRate::take(const std::string& address, Clock::time_point now)
{
    std::lock_guard lock(mutex_);
    auto& events = events_[address];
    if (!fits(events, now))
        return false;
    events.push_back(now);
    // Pruned after the push, so this address has a current event and keeps its entry.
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

bool AtOnce::take(const std::string& key)
{
    std::lock_guard lock(mutex_);
    // A key not seen before starts at 0 here.
    int& held = held_[key];
    if (held >= limit_)
        return false;
    ++held;
    return true;
}

void AtOnce::give(const std::string& key)
{
    std::lock_guard lock(mutex_);
    auto it = held_.find(key);
    // With two jobs held, the first give() leaves 1 and the second removes the key. A key that
    // holds nothing is ignored.
    if (it != held_.end() && --it->second <= 0)
        held_.erase(it);
}

} // namespace mh
