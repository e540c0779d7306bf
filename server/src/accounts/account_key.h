#pragma once
// Account keys: the secret that the server gives a player at every successful sign-in or new account, and
// that the game sends back with every write. Only a hash of a key is stored.
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace mh
{

// The response header that carries a new key and the request header that sends it back.
inline constexpr const char* kAccountKeyHeader = "X-Account-Key";
// The request header with the player's social access token (social sign-in and new social accounts).
inline constexpr const char* kSocialTokenHeader = "X-Social-Token";

// A fresh key: 32 bytes from the kernel's random source, as 64 lowercase hex digits.
std::string newAccountKey();
// The stored form of a key: SHA-256 of its text, as 64 lowercase hex digits.
std::string accountKeyHash(std::string_view key);
// The hash of a key sent with a request, as a write checked by the store compares it (keyAllows): empty
// when what was sent cannot be a key.
std::string sentKeyHash(std::string_view sentKey);
// Whether a key sent with a request is the one whose hash is stored (compared in constant time).
bool keyMatches(std::string_view sentKey, const std::string& storedHash);

// The key hashes of the accounts that have one, kept in memory by a server that is the store's only process,
// so that a write does not read the store to check its key.
class KeyTable
{
public:
    void set(const std::string& id, std::string hash);
    void erase(const std::string& id);
    // The account's hash; nothing when it has none.
    std::optional<std::string> get(const std::string& id) const;
    size_t size() const;

private:
    mutable std::shared_mutex mutex_;
    std::unordered_map<std::string, std::string> hashes_;
};

} // namespace mh
