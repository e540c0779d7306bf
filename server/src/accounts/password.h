#pragma once
// Argon2id of the hash the game sends, with a salt of its own per account.
// Hashing runs on a small pool of its own behind a bounded queue, so that a flood of sign-ins can neither
// exhaust memory nor take the threads that answer the leaderboard.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

namespace mh
{

struct Argon2Params
{
    uint32_t memoryKiB = 19 * 1024; // 19 MiB
    uint32_t iterations = 2;
    uint32_t parallelism = 1;
};

class PasswordHasher
{
public:
    explicit PasswordHasher(unsigned maxConcurrent, Argon2Params params = {});
    std::string hash(const std::string& secret);                        // encoded form
    bool verify(const std::string& encoded, const std::string& secret); // constant-time compare
    // Spends the same work as a verify, for names without an account and for locked ones.
    void burn(const std::string& secret);
    uint64_t hashings() const { return hashings_.load(); }

private:
    Argon2Params params_;
    std::atomic<uint64_t> hashings_{0};
    std::counting_semaphore<1024> slots_;
    std::string dummy_;
};

// A few threads that run hashing jobs in order of arrival. A job needs a place, taken beforehand with
// reserve(); when every place is taken the caller answers at once instead of queueing without bound.
class HashPool
{
public:
    HashPool(unsigned threads, size_t places);
    // Runs every job already handed over, then stops.
    ~HashPool();
    HashPool(const HashPool&) = delete;
    HashPool& operator=(const HashPool&) = delete;

    // Takes a place for one job; false when all are taken.
    bool reserve();
    // Gives back a place taken with reserve() for a job that will not run.
    void release();
    // Runs the job on a pool thread, in the place reserved for it; the place is free again once it has run.
    void run(std::function<void()> job);
    unsigned threads() const { return static_cast<unsigned>(threads_.size()); }
    // The threads a server uses: a quarter of the cores this process may use, at least one. They run at a
    // lower priority than the HTTP threads, so that a flood of sign-ins waits for the hashing, not the
    // leaderboard's readers for the cores.
    static unsigned defaultThreads();

private:
    void loop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    size_t places_, taken_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

} // namespace mh
