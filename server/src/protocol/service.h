#pragma once
// The leaderboard's requests and replies, independent of the HTTP layer.
#include "accounts/account_key.h"
#include "boards/board_index.h"
#include "accounts/graph_check.h"
#include "accounts/password.h"
#include "boards/player_rows.h"
#include "protocol/promo.h"
#include "accounts/rate_limiter.h"
#include "accounts/replay_check.h"
#include "operations/log.h"
#include "stores/score_writer.h"
#include "stores/store.h"
#include "boards/writer_first_lock.h"

#include <array>
#include <atomic>
#include <thread>
#include <unordered_map>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mh
{

struct ServiceSettings
{
    int64_t maxScore = 10'000'000;
    unsigned hashThreads = 0; // 0: a quarter of the usable cores, at least one
    size_t hashQueue = 64;    // sign-ins and new accounts waiting for the hashing; more are refused at once
    Argon2Params argon2{};
    LockoutPolicy lockout{};
    // Per address; room for the hundreds of players behind one carrier's shared address.
    int signInsPerMinute = 120; // successful sign-ins from one address
    int accountsPerHour = 600;  // new accounts from one address
    // The social network's Graph endpoint, ending in "/"; empty: social sign-ins and new social accounts are
    // refused, since nothing could prove who sends them.
    std::string graphUrl;
    long graphTimeoutMs = 5000;
    unsigned graphThreads = 4; // questions to the Graph endpoint at the same time; as many again may wait
    // Leaderboard replies from rows kept in memory; off: from the store (then one process per store).
    bool rowsInMemory = true;
    // Re-playing the replays that come with new bests: none, bests are stored as the client's word.
    std::optional<ReplayCheckSettings> replays;
    // A new best is stored only when its replay re-plays to it (needs `replays`).
    bool requireReplays = false;
    unsigned replayThreads = 0; // 0: as many as the hashing's
    size_t replayQueue = 32;    // replays waiting for a re-play; more are refused at once (not stored)
    // Re-plays per address (as sign-ins count it): waiting or running at once, and asked for within a
    // minute; per player, at once. One address's flood holds a few of the queue's places, never all; its
    // excess is refused at once (not stored). Room for the players behind one carrier's address: an honest
    // re-play takes a tenth of a second.
    int replaysAtOncePerAddress = 4;
    int replaysPerMinute = 120;
    int replaysAtOncePerPlayer = 2;
};

// What following the store's changes has done so far.
struct StreamStats
{
    uint64_t applied = 0;   // changes of other processes (and own ones not yet applied) taken from the stream
    uint64_t catchUps = 0;  // reads of the store's changes since a revision (a gap, or after a lost stream)
    uint64_t reconnects = 0;
    int64_t revision = 0;   // the highest revision up to which every change is applied
};

// A request answered later: a leaderboard query that waits for its new best score to be durable, or a
// sign-in or new account that waits for the hashing.
struct Deferred
{
    ScoreWrite write;
    bool world = true;
    int type = 1;
    // Sign-in and new accounts: runs on the hashing pool (or, asking the Graph endpoint, on a pool of its
    // own) and gives the reply.
    std::function<std::string(Deferred&)> hashJob;
    bool asksGraph = false;
    // A new best whose replay is re-played (on the re-play pool) before the write; `refusedBest` when it
    // is not stored, and the reply is the board as it stands.
    bool replays = false;
    bool refusedBest = false;
    std::string replayFrom; // the sender's address key, whose re-play place this best holds
    std::string reply;
    // The request's headers that the service reads (requestHeaderNames), as the front found them.
    std::vector<std::pair<std::string, std::string>> headers;
    // The reply's HTTP status and headers beside its text, set with the reply.
    unsigned status = 200;
    std::vector<std::pair<std::string, std::string>> replyHeaders;
    // Runs once the reply can be taken with finish (on the writer's or a hashing thread).
    void (*done)(void* context) = nullptr;
    void* context = nullptr;
};

// How long the last load at start took, by part.
struct LoadTimes
{
    double storeSeconds = 0; // reading the store (with the rows' text copied in, when rows are kept)
    double rowsSeconds = 0;  // ordering the rows and building their lookup tables
    double indexSeconds = 0; // filling the rank index (at the same time as the rows' tables)
};

class Service
{
public:
    Service(std::unique_ptr<Store> store, ServiceSettings settings);

    // Gives every stored name the key of the current rule, before the index is loaded. Two names that the rule
    // now makes one keep both players (the later one keeps its old key) and are reported in the log.
    // Returns how many keys changed.
    size_t rekeyNames();
    // Fills the rank index from the store; returns the number of players.
    size_t rebuildIndex();
    // The parts of the last rebuildIndex.
    const LoadTimes& loadTimes() const { return loadTimes_; }
    ~Service();
    // True when this process follows the store's changes (PostgreSQL with rows in memory), so that several
    // processes can serve one store.
    bool followsChanges() const { return following_; }
    StreamStats streamStats() const;

    // Answers one of the scripts; the text is the whole reply body. Waits for a best-score write if one is
    // needed.
    std::string handle(std::string_view script, std::string_view body, const std::string& clientAddress);
    // The same without waiting: the reply, or nothing when the request needs a best-score write first.
    // Then `deferred` is prepared: set its done and context, call submit, and once done has run, finish gives
    // the reply.
    std::optional<std::string> start(std::string_view script, std::string_view body,
                                     const std::string& clientAddress, Deferred& deferred);
    // Hands a prepared request to the writer or the hashing pool.
    void submit(Deferred& deferred);
    // The reply of a request whose write has been committed (or failed) or whose hashing is done.
    std::string finish(Deferred& deferred);
    // Hashings done so far (sign-ins, new accounts, and the work spent for unknown or locked names).
    uint64_t hashings() const { return hasher_.hashings(); }
    size_t hashThreads() const;
    bool knowsScript(std::string_view script) const;
    // The request headers the service reads; the front hands over these and no others.
    static const std::vector<std::string>& requestHeaderNames();
    // The reply headers the service may set (for browsers' cross-origin rules).
    static const std::vector<std::string>& replyHeaderNames();

    void setPromo(PromoList list) { promo_ = std::move(list); }
    Store& store() { return *store_; }
    BoardIndex& index() { return index_; }
    // What the best-score writer has done so far.
    ScoreWriter::Stats writerStats() const { return writer_->stats(); }
    // Bytes of the player rows kept in memory (0 when replies read the store).
    size_t rowsMemoryBytes() const;

private:
    // The rows as the store now holds them, with view_ held exclusively. A row or removal older than what
    // is held is left alone; a revision of 0 (a store without revisions) always applies.
    void applyRowLocked(const Player& row);
    void applyRemovalLocked(const std::string& id, int64_t revision);
    // Changes from the stream in commit order; a missing revision is read from the store.
    void applyStream(const std::vector<RowChange>& changes);
    // Reads and applies every change since the last revision applied from the stream.
    void catchUp();
    void follow();
    void stopFollowing();
    // Moves the players of a committed batch in the index and the rows.
    void applyRaises(const std::vector<ScoreRaise>& raises, const std::vector<RaiseOutcome>& outcomes);
    std::optional<std::string> leaderboard(const struct Form& f, const std::string& address, Deferred& deferred);
    std::string updateCountry(const struct Form& f, Deferred& deferred);
    std::optional<std::string> createUser(const struct Form& f, const std::string& address, Deferred& deferred);
    std::string finishCreate(NewPlayer& n, const std::string& secret, Deferred& deferred);
    std::optional<std::string> loginUser(const struct Form& f, const std::string& address, Deferred& deferred);
    std::optional<std::string> checkUser(const struct Form& f, Deferred& deferred);
    // Whether a score or profile sent for this account is taken (writes: it would change the store): true
    // when the account has no key yet or the request sends its key; otherwise the reply is marked refused.
    bool keyAccepted(const std::string& id, Deferred& deferred, bool writes);
    // Whether a new best is stored, and with which proof: for one that needs its re-play first, prepares
    // `deferred` for the re-play pool. Nothing when it is written at once; the reply for one refused.
    std::optional<std::string> proveBest(const Player& player, const std::string& address, Deferred& deferred);
    // Why a best from this address is refused a place on the re-play pool, or nothing when it holds one
    // (and its address's and player's places, given back by replayBest).
    const char* reserveReplay(const std::string& from, const std::string& id);
    void refuseBest(Deferred& deferred, const std::string& why);
    // On the re-play pool: re-plays, then hands the write to the writer or finishes it refused.
    void replayBest(Deferred& deferred);
    // Fills the key hashes in memory (with other processes on the store, this process's copy of them).
    void loadKeys();
    // Gives the account a new key (replacing any older one) and puts it in the reply's headers.
    void issueKey(const std::string& id, Deferred& deferred);
    std::string promoList(const struct Form& f);

    // The rows of a board for a player (with rows in memory, view_ held); nothing when the player's own row
    // is not where its key says.
    std::optional<std::string> boardRows(int board, const std::string& id, int64_t playerKey, int type);
    // The top rows of a board, as the player with this id sees them; topRowsLocked with view_ held.
    std::string topRows(int board, std::string_view askerId);
    std::string topRowsLocked(int board, std::string_view askerId);
    // The player's row from memory or the store.
    std::optional<Player> findPlayer(const std::string& id);
    // Rows of these keys from memory into *out; false when one is missing.
    bool rowsOfKeys(const std::vector<int64_t>& keys, std::vector<Player>* out) const;
    std::string playerBoard(Player player, bool world, int type);

    std::unique_ptr<Store> store_;
    ServiceSettings settings_;
    BoardIndex index_;
    PasswordHasher hasher_;
    LoginLimiter limiter_;
    AddressRate signIns_, newAccounts_, replaysAsked_;
    AtOnce replaysFrom_, replaysOf_;
    PromoList promo_;
    // Held over every store write together with the index change that follows it, so that the two stay in
    // step.
    std::mutex writeOrder_;
    // Rows in memory (when kept): changed together with the index under `view_` held exclusively, read with
    // it shared, so that a reply sees both as of one moment.
    std::unique_ptr<PlayerRows> rows_;
    mutable WriterFirstLock view_;
    // Removals seen, by id, with their revision: a late change of a removed player does not bring it back.
    std::unordered_map<std::string, int64_t> removed_;
    // Following the store's changes: the feed (replaced after a loss, under feedMutex_) and its thread.
    bool following_ = false;
    std::mutex feedMutex_;
    std::unique_ptr<ChangeFeed> feed_;
    std::atomic<bool> stopFollowing_{false};
    std::thread follower_;
    int64_t streamRevision_ = 0; // on the follower's thread (and at start, before it runs)
    mutable std::mutex statsMutex_;
    StreamStats streamStats_;
    std::unique_ptr<ScoreWriter> writer_;
    LoadTimes loadTimes_;
    // The key hashes in memory, when this is the store's only process (no change stream); else they are
    // read from the store at each write.
    std::unique_ptr<KeyTable> keys_;
    std::unique_ptr<GraphCheck> graph_; // none without a Graph endpoint
    // Last, so that they stop (finishing the jobs handed to them) before anything their jobs use.
    std::unique_ptr<HashPool> pool_;
    std::unique_ptr<HashPool> graphPool_;
    std::unique_ptr<ReplayCheck> replayCheck_; // none without a verifier
    // Refused bests in the log: a flood of forged ones shows as a count, not as a line each.
    LogThrottle refusalLog_{100, std::chrono::seconds(60)};
    std::unique_ptr<HashPool> replayPool_;
};

} // namespace mh
