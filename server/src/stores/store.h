#pragma once
// What the server keeps: accounts with their best score, country and rank key.
// Two implementations (SQLite, PostgreSQL) give the same answers on the same data.
#include "boards/rank_key.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mh
{

// What stands behind a stored best: the client's word (a score sent without a replay, or with one that was
// not re-played), a replay the server played again to exactly that total, or the load generator.
enum class BestProof : uint8_t
{
    Unverified = 0,
    Replayed = 1,
    Generated = 2
};

// A stored proof; a value this version does not know counts as the client's word.
inline BestProof proofOf(int64_t v)
{
    return v == 1 ? BestProof::Replayed : v == 2 ? BestProof::Generated : BestProof::Unverified;
}

struct Player
{
    std::string id;
    std::string name;
    std::optional<std::string> fbId;
    int country = 197;
    int64_t score = 0;
    int64_t rankKey = 0;
    // The store's count of changes when this row was last written (PostgreSQL; 0 on SQLite). It only grows,
    // across all rows, so a copy of the boards elsewhere can tell an older write from a newer one.
    int64_t revision = 0;
    BestProof proof = BestProof::Unverified; // of the best score
};

struct NewPlayer
{
    Player player;
    std::string nameKey;
    std::optional<std::string> passwordHash; // Argon2id encoded; none for generated and social players
    std::optional<std::string> keyHash;      // of the account key given with the reply (account_key.h)
};

struct Credentials
{
    std::string id, name;
    int country = 197;
    std::string passwordHash;
    bool social = false; // a social account: its "password" is its public social id, so it never signs in so
};

enum class CreateResult
{
    Created,
    NameTaken,
    IdTaken,
    FacebookTaken
};
enum class ProfileResult
{
    Updated,
    UnknownPlayer,
    NameTaken,
    FacebookTaken
};

// One best-score offer for the writer: kept when higher than the stored score.
struct ScoreRaise
{
    std::string id;
    int64_t score = 0;
    int64_t newKey = 0;
    // When set, the raise is taken only if the account has no key or this is the hash of its key
    // (accountKeyHash; empty when the sender gave none, which no account with a key takes).
    std::optional<std::string> keyHash;
    BestProof proof = BestProof::Unverified;
};

// What a raise found and left in the store.
struct RaiseOutcome
{
    bool found = false;   // the player exists
    bool changed = false; // the offer was higher and is now stored
    int country = 0;
    int64_t oldKey = 0; // the key before the raise
    int64_t key = 0;    // the key after it (oldKey when unchanged)
    int64_t score = 0;  // the best score after it
    int64_t revision = 0; // the row's revision after it (see Player::revision), where the store keeps one
    // The row's shown fields, where the store gives them (PostgreSQL), for copies of the boards elsewhere.
    std::string name;
    std::optional<std::string> fbId;
    bool keyRefused = false; // not taken: the account's key is another (see ScoreRaise::keyHash)
};

// Whether an account whose stored key hash is `stored` (empty: it has none) takes a write sent with the key
// hash `sent` (empty: no key sent).
inline bool keyAllows(const std::string& stored, const std::string& sent)
{
    return stored.empty() || (!sent.empty() && stored == sent);
}

// One committed change of a player's row as the store publishes it: the row as it is after the change, or
// its removal, with the change's revision.
struct RowChange
{
    Player row; // for a removal: the id and the revision only
    bool removed = false;
};

// The store's changes as they are committed, in commit order, for processes that keep the boards in memory.
class ChangeFeed
{
public:
    virtual ~ChangeFeed() = default;
    // Waits up to timeoutMs (0: not at all) for changes and appends them to *out in commit order. False when
    // the connection to the store is lost: changes may have been missed, so open a new feed and catch up.
    virtual bool wait(int timeoutMs, std::vector<RowChange>* out) = 0;
    // Makes a wait in progress (or the next one) return at once; from any thread.
    virtual void interrupt() = 0;
};

struct ProfileChange
{
    std::optional<std::string> name, nameKey, fbId;
    std::optional<int> country;
};

class Store
{
public:
    virtual ~Store() = default;

    virtual std::optional<Player> find(const std::string& id) = 0;
    virtual CreateResult create(const NewPlayer& p) = 0;
    // Null when no account carries this name.
    virtual std::optional<Credentials> credentials(const std::string& nameKey) = 0;
    virtual std::optional<std::string> idByFacebook(const std::string& fbId) = 0;
    // Writes the changed fields; on Updated, *before* holds the row as it was.
    virtual ProfileResult updateProfile(const std::string& id, const ProfileChange& change,
                                        Player* before) = 0;
    // Applies the raises in order in one durable transaction (all or none); one outcome per raise.
    virtual std::vector<RaiseOutcome> raiseScores(const std::vector<ScoreRaise>& raises) = 0;
    // Draws the raises' rank keys from the "reached" counter, in their order, and applies them as
    // raiseScores does, checking the keys of those that carry a key hash; the ids are distinct. A store
    // shared by several processes does it in one transaction.
    virtual std::vector<RaiseOutcome> raiseDrawingKeys(std::vector<ScoreRaise>& raises)
    {
        std::vector<RaiseOutcome> out(raises.size());
        std::vector<ScoreRaise> taken;
        std::vector<size_t> at;
        int64_t seq = reserveSeq(static_cast<int64_t>(raises.size()));
        for (size_t i = 0; i < raises.size(); ++i)
        {
            raises[i].newKey = makeRankKey(raises[i].score, seq++);
            if (raises[i].keyHash)
                if (auto stored = keyHash(raises[i].id); stored && !keyAllows(*stored, *raises[i].keyHash))
                {
                    out[i].found = true;
                    out[i].keyRefused = true;
                    continue;
                }
            taken.push_back(raises[i]);
            at.push_back(i);
        }
        auto outcomes = raiseScores(taken);
        for (size_t j = 0; j < at.size(); ++j)
            out[at[j]] = std::move(outcomes[j]);
        return out;
    }
    // One raise in its own transaction; false when it was not higher.
    bool raiseScore(const std::string& id, int64_t score, int64_t newKey)
    {
        return raiseScores({ScoreRaise{id, score, newKey}}).front().changed;
    }
    // The removed row; its revision is the one of the removal. A ban keeps the id, the name key and the
    // social id reserved, so that nobody registers them again.
    virtual std::optional<Player> remove(const std::string& id, bool ban) = 0;

    // The hash of the player's account key: nothing when there is no such player, an empty text when the
    // account has no key yet (stored before accounts had keys).
    virtual std::optional<std::string> keyHash(const std::string& id) = 0;
    // Replaces the player's key hash; false when there is no such player.
    virtual bool setKeyHash(const std::string& id, const std::string& hash) = 0;
    // Every account that has a key, with its hash.
    virtual void
    scanKeyHashes(const std::function<void(const std::string& id, const std::string& hash)>& visit) = 0;
    // A text that names this store's data set (the same for every process that opens it), for copies of
    // the boards elsewhere to tell whose they are.
    virtual std::string identity() { return {}; }

    // Board rows in key order. country < 0 means the world.
    virtual std::vector<Player> top(int country, size_t limit) = 0;
    virtual std::vector<Player> before(int country, int64_t key, size_t limit) = 0; // nearest first
    virtual std::vector<Player> from(int country, int64_t key, size_t limit) = 0;   // key itself first
    // Replaces *out with `above` rows before the key and the key's own row with `below` after it, in key
    // order.
    virtual void around(int country, int64_t key, size_t above, size_t below, std::vector<Player>* out)
    {
        *out = before(country, key, above);
        std::reverse(out->begin(), out->end());
        for (auto& p : from(country, key, below + 1))
            out->push_back(std::move(p));
    }

    // Every (country, key) in increasing key order, for the index.
    virtual void scanKeys(const std::function<void(int country, int64_t key)>& visit) = 0;
    // Every player's row in the store's own order (the fastest to read), for the rows kept in memory, all
    // as of one moment. Returns the highest revision that moment holds (0 where the store keeps none).
    virtual int64_t scanPlayers(const std::function<void(const Player&)>& visit) = 0;

    // Stores shared by several processes publish every committed change (PostgreSQL): a feed of them, or
    // null when the store publishes none. Open the feed before reading the rows, so that nothing committed
    // in between is missed.
    virtual std::unique_ptr<ChangeFeed> openChangeFeed() { return nullptr; }
    // Every change with a revision above `revision` as the store now holds it (the rows changed since, and
    // the players removed since), in revision order; returns the highest revision read (or `revision`).
    virtual int64_t changesSince(int64_t revision, const std::function<void(const RowChange&)>& visit)
    {
        (void)visit;
        return revision;
    }
    // The next "reached" counter value; unique across processes sharing the store.
    int64_t nextSeq() { return reserveSeq(1); }
    // The first of n consecutive counter values, kept for the caller.
    virtual int64_t reserveSeq(int64_t n) = 0;
    virtual void bulkInsert(const std::vector<NewPlayer>& players) = 0;
    // Every player's id, name and name key in the store's own order, for giving names the keys of the
    // current rule.
    virtual void scanNames(
        const std::function<void(const std::string& id, const std::string& name, const std::string& key)>& visit)
    {
        (void)visit;
    }
    // Sets these players' name keys, each one only where no other player holds that key, in one
    // transaction; returns the ids whose key was left as it was.
    virtual std::vector<std::string> setNameKeys(const std::vector<std::pair<std::string, std::string>>& idKeys)
    {
        (void)idKeys;
        return {};
    }
    virtual size_t count() = 0;
    // Reads every page of the store's tables and indexes; what is damaged, or nothing when all is sound.
    // Slow (the whole store), meant for start-up beside the load.
    virtual std::optional<std::string> damage() { return std::nullopt; }
};

} // namespace mh
