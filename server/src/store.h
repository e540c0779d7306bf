#pragma once
// What the server keeps: accounts with their best score, country and rank key.
// Two implementations (SQLite, PostgreSQL) give the same answers on the same data.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace mh {

struct Player {
    std::string id;
    std::string name;
    std::optional<std::string> fbId;
    int country = 197;
    int64_t score = 0;
    int64_t rankKey = 0;
};

struct NewPlayer {
    Player player;
    std::string nameKey;
    std::optional<std::string> passwordHash;  // Argon2id encoded; none for generated players
};

struct Credentials {
    std::string id, name;
    int country = 197;
    std::string passwordHash;
};

enum class CreateResult { Created, NameTaken, IdTaken, FacebookTaken };
enum class ProfileResult { Updated, UnknownPlayer, NameTaken, FacebookTaken };

struct ProfileChange {
    std::optional<std::string> name, nameKey, fbId;
    std::optional<int> country;
};

class Store {
public:
    virtual ~Store() = default;

    virtual std::optional<Player> find(const std::string& id) = 0;
    virtual CreateResult create(const NewPlayer& p) = 0;
    // Null when no account carries this name.
    virtual std::optional<Credentials> credentials(const std::string& nameKey) = 0;
    virtual std::optional<std::string> idByFacebook(const std::string& fbId) = 0;
    // Writes the changed fields; on Updated, *before* holds the row as it was.
    virtual ProfileResult updateProfile(const std::string& id, const ProfileChange& change, Player* before) = 0;
    // Raises the best score when higher than the stored one; false when it was not higher.
    virtual bool raiseScore(const std::string& id, int64_t score, int64_t newKey) = 0;
    virtual std::optional<Player> remove(const std::string& id) = 0;

    // Board rows in key order. country < 0 means the world.
    virtual std::vector<Player> top(int country, size_t limit) = 0;
    virtual std::vector<Player> before(int country, int64_t key, size_t limit) = 0;  // nearest first
    virtual std::vector<Player> from(int country, int64_t key, size_t limit) = 0;    // key itself first

    // Every (country, key) in increasing key order, for the index.
    virtual void scanKeys(const std::function<void(int country, int64_t key)>& visit) = 0;
    // The next "reached" counter value; unique across processes sharing the store.
    int64_t nextSeq() { return reserveSeq(1); }
    // The first of n consecutive counter values, kept for the caller.
    virtual int64_t reserveSeq(int64_t n) = 0;
    virtual void bulkInsert(const std::vector<NewPlayer>& players) = 0;
    virtual size_t count() = 0;
};

}  // namespace mh
