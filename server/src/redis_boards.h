#pragma once
// The boards kept in Redis, shared by any number of server processes on one PostgreSQL.
//
// Each board (the world, and each country) is one sorted set, member = player id, score = the player's rank
// key as a double, and one hash of the board's rows (player id -> revision, country, best, rank key,
// Facebook id, name). Every key of a board carries the board in a hash tag ("{mh:w}:keys"), so a board is one
// slot of a Redis Cluster and one Lua script reads its window, positions and rows from one snapshot.
//
// Writes come after PostgreSQL has committed them and carry the row as PostgreSQL then held it, with its
// revision; a board keeps a row only from a newer revision than the one it has, so writes of one player
// from several processes end as PostgreSQL ordered them whatever order they reach Redis in. A player who
// leaves a board leaves a marker with the revision of the change behind.
#include "store.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace mh
{

// The sorted-set score of a rank key: the rank key k (0 <= k < 2^63) is m = k - 2^62, and the double is
// the one whose IEEE-754 bit pattern is m (m >= 0), or minus the one whose pattern is -m (m < 0). Finite
// doubles of one sign are ordered as their bit patterns, so the map keeps the order of every key and is
// exact both ways (no key is rounded; |m| <= 2^62 stays below the patterns of infinity and NaN). 63-bit
// keys cannot be doubles' whole numbers, which stop being exact at 2^53.
double redisScoreOfKey(int64_t key);
int64_t keyOfRedisScore(double score);
// The score as text that Redis reads back to the same double ("%.17g").
std::string redisScoreText(double score);

struct RedisSettings
{
    std::string host = "127.0.0.1";
    uint16_t port = 6379;
    std::string prefix = "mh"; // the boards' keys start "{PREFIX:"
    size_t connections = 8;
};

// A part of a board as of one moment, in key order.
struct BoardSlice
{
    std::vector<Player> rows;
    size_t firstOrdinal = 1; // the first row's place in key order
    size_t firstRank = 1;    // its competition position (1 + the number of better scores)
};

class RedisBoards
{
public:
    // Connects (a single Redis or any node of a cluster) and loads the scripts; throws when unreachable.
    explicit RedisBoards(RedisSettings settings);
    ~RedisBoards();
    RedisBoards(const RedisBoards&) = delete;
    RedisBoards& operator=(const RedisBoards&) = delete;

    // Makes Redis hold the boards of this store: when they are missing, of another store or loaded before
    // the Redis server last started, one process rebuilds them from the store under a lock while the others
    // wait. Returns the number of players on the world board.
    size_t ensureLoaded(Store& store);
    // Keeps the boards right while serving: a thread checks them every second and rebuilds them when
    // Redis lost them or a write to Redis failed.
    void startWatching(Store& store);
    void stopWatching();

    // The player's row from the world board.
    std::optional<Player> find(const std::string& id);
    // The top 20 of a board; board < 0 is the world.
    BoardSlice top(int board);
    // The player's row with the rows around it; nothing when the player is not on that board.
    std::optional<BoardSlice> around(int board, const std::string& id);

    // After the store committed: the row as it now is (with its revision), leaving leftCountry's board
    // when it changed country.
    void put(const Player& row, std::optional<int> leftCountry = std::nullopt);
    // After a removal; the row carries the removal's revision. False when Redis could not be written (the
    // serving processes then rebuild the boards).
    bool drop(const Player& removed);
    // A committed batch of best scores (only the changed ones are written).
    void applyRaises(const std::vector<ScoreRaise>& raises, const std::vector<RaiseOutcome>& outcomes);

    // Seconds the last rebuild took (0 when none was needed).
    double lastRebuildSeconds() const { return lastRebuildSeconds_; }

    class Cluster; // the connections and the slots' owners

private:
    bool boardsCurrent(const std::string& identity);
    size_t rebuild(Store& store, const std::string& identity);
    size_t worldSize();
    bool writeRows(const std::vector<std::pair<int, std::vector<std::string>>>& boardArgs);
    void watch(Store& store);

    RedisSettings settings_;
    std::unique_ptr<Cluster> cluster_;
    std::atomic<bool> broken_{false}; // a write failed after its commit: the boards must be rebuilt
    double lastRebuildSeconds_ = 0;
    std::mutex watchMutex_;
    std::condition_variable watchCv_;
    bool stopping_ = false;
    std::thread watcher_;
};

} // namespace mh
