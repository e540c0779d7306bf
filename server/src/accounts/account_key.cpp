/*
 * Makes account keys, turns them into the text that is stored, and checks a sent key against it.
 * Keys and digests pass through one hex writer, so both sides of a comparison are lowercase text
 * of the same form. A sent key is checked for length before it is hashed, and an empty hash stands
 * for one that cannot be a key. The table shares one map between threads: readers together,
 * writers alone.
 */
#include "accounts/account_key.h"

#include <array>
#include <mutex>
#include <stdexcept>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/random.h>

namespace mh
{
namespace
{

std::string hex(const unsigned char* bytes, size_t n)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(2 * n);
    for (size_t i = 0; i < n; ++i)
    {
        // High four bits first: byte 0xa7 becomes "a7".
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

} // namespace

std::string newAccountKey()
{
    std::array<unsigned char, 32> bytes{};
    size_t got = 0;
    while (got < bytes.size())
    {
        // getrandom may give fewer bytes than asked, so each turn asks for the rest, behind the
        // bytes already there.
        ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (n < 0)
            throw std::runtime_error("no random bytes for an account key");
        got += static_cast<size_t>(n);
    }
    return hex(bytes.data(), bytes.size());
}

std::string accountKeyHash(std::string_view key)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(key.data(), key.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("cannot hash an account key");
    return hex(digest, length);
}

std::string sentKeyHash(std::string_view sentKey)
{
    // A key is 64 hex digits; anything longer is not one and is not hashed.
    if (sentKey.empty() || sentKey.size() > 128)
        return {};
    return accountKeyHash(sentKey);
}

bool keyMatches(std::string_view sentKey, const std::string& storedHash)
{
    // The emptiness test below keeps an unusable key from matching an empty stored hash, and
    // CRYPTO_memcmp needs both lengths equal.
    const std::string sent = sentKeyHash(sentKey);
    return !sent.empty() && sent.size() == storedHash.size() &&
           CRYPTO_memcmp(sent.data(), storedHash.data(), sent.size()) == 0;
}

void KeyTable::set(const std::string& id, std::string hash)
{
    std::unique_lock lock(mutex_);
    hashes_[id] = std::move(hash);
}

void KeyTable::erase(const std::string& id)
{
    std::unique_lock lock(mutex_);
    hashes_.erase(id);
}

std::optional<std::string> KeyTable::get(const std::string& id) const
{
    std::shared_lock lock(mutex_);
    auto it = hashes_.find(id);
    if (it == hashes_.end())
        return std::nullopt;
    // Copied while the lock is held, so a later set() or erase() cannot change what the caller
    // got.
    return it->second;
}

size_t KeyTable::size() const
{
    std::shared_lock lock(mutex_);
    return hashes_.size();
}

} // namespace mh
