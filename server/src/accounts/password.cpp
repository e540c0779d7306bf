/*
 * Hashes and checks passwords with Argon2id, and runs such work on a few low-priority threads. The
 * hasher limits how many computations run at once with a semaphore, whichever thread calls it. The
 * pool is separate from it: a caller reserves a place, then either hands over a job with run() or
 * gives the place back with release(). One mutex guards the pool's queue, its count of places and
 * its stop flag.
 */
#include "accounts/password.h"

#include "operations/machine.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include <argon2.h>
#include <openssl/rand.h>
#include <sys/resource.h>
#include <unistd.h>

namespace mh
{
namespace
{
constexpr size_t kSaltLen = 16, kHashLen = 32;

// Holds one semaphore place for a scope, so it is given back on an exception too.
struct Slot
{
    std::counting_semaphore<1024>& s;
    explicit Slot(std::counting_semaphore<1024>& sem)
        : s(sem)
    {
        s.acquire();
    }
    ~Slot() { s.release(); }
};
} // namespace

PasswordHasher::PasswordHasher(unsigned maxConcurrent, Argon2Params params)
    : params_(params)
    , slots_(static_cast<std::ptrdiff_t>(std::clamp(maxConcurrent, 1u, 1024u)))
{
    // Needs params_ and slots_ ready, hence the body and not the initializer list. It also counts
    // as the first hashing.
    dummy_ = hash("not a password of anyone");
}

std::string PasswordHasher::hash(const std::string& secret)
{
    unsigned char salt[kSaltLen];
    if (RAND_bytes(salt, sizeof salt) != 1)
        throw std::runtime_error("no random bytes for a salt");
    size_t len = argon2_encodedlen(params_.iterations, params_.memoryKiB, params_.parallelism, kSaltLen,
                                   kHashLen, Argon2_id);
    std::vector<char> out(len);
    Slot slot(slots_);
    hashings_.fetch_add(1);
    int rc = argon2id_hash_encoded(params_.iterations, params_.memoryKiB, params_.parallelism, secret.data(),
                                   secret.size(), salt, kSaltLen, kHashLen, out.data(), out.size());
    if (rc != ARGON2_OK)
        throw std::runtime_error(std::string("argon2: ") + argon2_error_message(rc));
    // The encoded text ends with a zero, where this constructor stops.
    return std::string(out.data());
}

bool PasswordHasher::verify(const std::string& encoded, const std::string& secret)
{
    if (encoded.empty())
    {
        burn(secret); // an account without a password (generated): the same work, never a match
        return false;
    }
    Slot slot(slots_);
    hashings_.fetch_add(1);
    return argon2id_verify(encoded.c_str(), secret.data(), secret.size()) == ARGON2_OK;
}

// dummy_ is never empty, because hash() throws on failure; so verify() does not come back here and
// the two cannot call each other endlessly.
void PasswordHasher::burn(const std::string& secret)
{
    (void)verify(dummy_, secret);
}

HashPool::HashPool(unsigned threads, size_t places)
    : places_(std::max<size_t>(places, 1))
{
    for (unsigned i = 0; i < std::max(threads, 1u); ++i)
        threads_.emplace_back(
            [this]
            {
                // Nice 10 for this thread only: beside busy HTTP threads a hashing gets about a tenth of a
                // core's share, and all of an idle core.
                ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
                loop();
            });
}

HashPool::~HashPool()
{
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex, or a worker that has just tested the flag could go to sleep after
        // the wake-up and join() would wait forever.
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_)
        t.join();
}

unsigned HashPool::defaultThreads()
{
    // 16 cores give 4 threads; 3 cores give 0, raised to 1.
    return std::max(1u, usableCores() / 4);
}

bool HashPool::reserve()
{
    std::lock_guard lock(mutex_);
    if (taken_ >= places_)
        return false;
    ++taken_;
    return true;
}

void HashPool::release()
{
    std::lock_guard lock(mutex_);
    --taken_;
}

// Needs a successful reserve() before it: loop() takes one off taken_ for each job, and without
// the reservation the unsigned count could wrap and make reserve() refuse everyone.
void HashPool::run(std::function<void()> job)
{
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void HashPool::loop()
{
    std::unique_lock lock(mutex_);
    for (;;)
    {
        wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty())
            return; // stopping, and nothing left
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        // Unlocked while the job runs, so others can reserve, queue and start jobs meanwhile.
        lock.unlock();
        job();
        lock.lock();
        // Only now is the place free, so running jobs count too: with 10 places and 2 busy
        // threads, at most 8 jobs wait.
        --taken_;
    }
}

} // namespace mh
