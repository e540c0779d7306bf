#pragma once
// Argon2id of the hash the game sends, with a salt of its own per account.
// Concurrent hashings are capped so that a flood of sign-ins cannot exhaust memory.
#include <cstdint>
#include <semaphore>
#include <string>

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
    // Spends the same work as a verify, for names without an account.
    void burn(const std::string& secret);

private:
    Argon2Params params_;
    std::counting_semaphore<1024> slots_;
    std::string dummy_;
};

} // namespace mh
