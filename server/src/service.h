#pragma once
// The leaderboard's requests and replies, independent of the HTTP layer.
#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "board_index.h"
#include "password.h"
#include "promo.h"
#include "rate_limiter.h"
#include "store.h"

namespace mh {

struct ServiceSettings {
    int64_t maxScore = 10'000'000;
    unsigned hashThreads = 0;  // 0: one per core
    Argon2Params argon2{};
    LockoutPolicy lockout{};
};

class Service {
public:
    Service(std::unique_ptr<Store> store, ServiceSettings settings);

    // Fills the rank index from the store; returns the number of players.
    size_t rebuildIndex();
    // The same while serving: loads a second index and swaps it in.
    size_t rebuildIndexLive();
    // Answers one of the scripts; the text is the whole reply body.
    std::string handle(std::string_view script, std::string_view body, const std::string& clientAddress);
    bool knowsScript(std::string_view script) const;

    void setPromo(PromoList list) { promo_ = std::move(list); }
    Store& store() { return *store_; }
    BoardIndex& index() { return index_; }

private:
    std::string leaderboard(const struct Form& f);
    std::string updateCountry(const struct Form& f);
    std::string createUser(const struct Form& f);
    std::string loginUser(const struct Form& f, const std::string& address);
    std::string checkUser(const struct Form& f);
    std::string promoList(const struct Form& f);

    std::string boardRows(int board, const std::string& playerId, int64_t playerKey, int type);
    std::mutex& playerLock(const std::string& id);

    std::unique_ptr<Store> store_;
    ServiceSettings settings_;
    BoardIndex index_;
    PasswordHasher hasher_;
    LoginLimiter limiter_;
    PromoList promo_;
    std::array<std::mutex, 256> playerLocks_;
};

}  // namespace mh
