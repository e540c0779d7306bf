/*
 * Keeps players, their scores and the list of bans in one SQLite database file. A caller's request
 * borrows a connection from a fixed pool, takes prepared statements from that connection's cache,
 * and copies its results out before the connection goes back. Changes made of several statements
 * run in a transaction that rolls back unless it is committed, so an early return or an exception
 * leaves the tables as they were. The database runs with a write-ahead log, which a separate
 * thread copies into the database file through a connection of its own. The next sequence number
 * for rank keys lives in memory, shared by all connections and seeded from the largest one stored.
 */
#include "stores/sqlite/sqlite_store.h"

#include "boards/rank_key.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

namespace mh
{
namespace
{

// A smaller rank_key is a better place: the top lists read it in ascending order through its
// unique index, and (country, rank_key) serves the same reads within one country. fb_id may be
// NULL in many rows despite UNIQUE, since SQLite treats NULLs as distinct. name_key is not unique
// in banned, so several banned players may have held the same one.
const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS players (
    id        TEXT PRIMARY KEY,
    name      TEXT NOT NULL,
    name_key  TEXT NOT NULL UNIQUE,
    fb_id     TEXT UNIQUE,
    country   INTEGER NOT NULL,
    score     INTEGER NOT NULL,
    rank_key  INTEGER NOT NULL UNIQUE,
    pw_hash   TEXT,
    key_hash  TEXT,
    proof     INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS players_country_rank ON players (country, rank_key);
CREATE TABLE IF NOT EXISTS banned (
    id        TEXT PRIMARY KEY,
    name_key  TEXT NOT NULL,
    fb_id     TEXT
);
CREATE INDEX IF NOT EXISTS banned_name ON banned (name_key);
CREATE INDEX IF NOT EXISTS banned_fb ON banned (fb_id);
)";

// Stores made before accounts had keys get the column; their players have no key until they sign in.
const char* kAddKeyHash = "ALTER TABLE players ADD COLUMN key_hash TEXT";
// Stores made before bests carried their proof get the column: their bests are the client's word (0).
const char* kAddProof = "ALTER TABLE players ADD COLUMN proof INTEGER NOT NULL DEFAULT 0";

// Stmt::readPlayer reads these columns by position, 0 to 6, so a change of order here must be made
// there too. kRemoveForBan appends name_key after them, which makes it column 7.
#define MH_COLUMNS "id, name, fb_id, country, score, rank_key, proof"

// Every statement the store runs, prepared once per connection.
enum Q : size_t
{
    kFind,
    kIdExists,
    kNameExists,
    kFacebookExists,
    kCredentials,
    kIdByFacebook,
    kOtherHasName,
    kOtherHasFacebook,
    kUpdateProfile,
    kScoreOf,
    kRaise,
    kRemove,
    kTopWorld,
    kTopCountry,
    kBeforeWorld,
    kBeforeCountry,
    kFromWorld,
    kFromCountry,
    kScanKeys,
    kScanPlayers,
    kMaxSeq,
    kInsert,
    kCount,
    kScanNames,
    kSetNameKey,
    kKeyHash,
    kSetKeyHash,
    kScanKeyHashes,
    kRemoveForBan,
    kBan,
    kBannedId,
    kBannedName,
    kBannedFacebook,
    // IMMEDIATE takes the write lock at the start. What a transaction checks, such as a name being
    // free, therefore still holds when it writes, and it never has to upgrade from a read to a
    // write halfway.
    kBegin,
    kCommit,
    // Must stay last: it sizes both the SQL table and each connection's statement cache.
    kStatementCount
};

// Indexed by Q, so the strings must stand in exactly the order of the enumerators; a string
// inserted on one side only shifts every statement after it.
const char* const kSql[kStatementCount] = {
    "SELECT " MH_COLUMNS " FROM players WHERE id = ?",
    "SELECT 1 FROM players WHERE id = ?",
    "SELECT 1 FROM players WHERE name_key = ?",
    "SELECT 1 FROM players WHERE fb_id = ?",
    "SELECT id, name, country, pw_hash, fb_id IS NOT NULL FROM players WHERE name_key = ?",
    "SELECT id FROM players WHERE fb_id = ?",
    "SELECT 1 FROM players WHERE name_key = ? AND id <> ?",
    "SELECT 1 FROM players WHERE fb_id = ? AND id <> ?",
    "UPDATE players SET name = coalesce(?, name), name_key = coalesce(?, name_key), "
    "fb_id = coalesce(?, fb_id), country = coalesce(?, country) WHERE id = ?",
    "SELECT country, score, rank_key FROM players WHERE id = ?",
    "UPDATE players SET score = ?, rank_key = ?, proof = ? WHERE id = ?",
    "DELETE FROM players WHERE id = ? RETURNING " MH_COLUMNS,
    "SELECT " MH_COLUMNS " FROM players ORDER BY rank_key LIMIT ?",
    "SELECT " MH_COLUMNS " FROM players WHERE country = ? ORDER BY rank_key LIMIT ?",
    "SELECT " MH_COLUMNS " FROM players WHERE rank_key < ? ORDER BY rank_key DESC LIMIT ?",
    "SELECT " MH_COLUMNS " FROM players WHERE country = ? AND rank_key < ? ORDER BY rank_key DESC LIMIT ?",
    "SELECT " MH_COLUMNS " FROM players WHERE rank_key >= ? ORDER BY rank_key LIMIT ?",
    "SELECT " MH_COLUMNS " FROM players WHERE country = ? AND rank_key >= ? ORDER BY rank_key LIMIT ?",
    "SELECT country, rank_key FROM players ORDER BY rank_key",
    "SELECT " MH_COLUMNS " FROM players",
    "SELECT coalesce(max(rank_key & ?), -1) FROM players",
    "INSERT INTO players (id, name, name_key, fb_id, country, score, rank_key, pw_hash, key_hash, proof) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
    "SELECT count(*) FROM players",
    "SELECT id, name, name_key FROM players",
    "UPDATE players SET name_key = ?1 WHERE id = ?2 AND NOT EXISTS (SELECT 1 FROM players WHERE name_key = "
    "?1)",
    "SELECT coalesce(key_hash, '') FROM players WHERE id = ?",
    "UPDATE players SET key_hash = ? WHERE id = ?",
    "SELECT id, key_hash FROM players WHERE key_hash IS NOT NULL",
    "DELETE FROM players WHERE id = ? RETURNING " MH_COLUMNS ", name_key",
    "INSERT OR REPLACE INTO banned (id, name_key, fb_id) VALUES (?, ?, ?)",
    "SELECT 1 FROM banned WHERE id = ?",
    "SELECT 1 FROM banned WHERE name_key = ?",
    "SELECT 1 FROM banned WHERE fb_id = ?",
    "BEGIN IMMEDIATE",
    "COMMIT",
};

// One database handle with the statements prepared on it. The statements are finalized before the
// handle closes; slots never used are still null, which sqlite3_finalize accepts.
struct Conn
{
    sqlite3* db = nullptr;
    std::array<sqlite3_stmt*, kStatementCount> statements{};
    ~Conn()
    {
        for (auto* s : statements)
            sqlite3_finalize(s);
        sqlite3_close_v2(db);
    }
};

[[noreturn]] void fail(sqlite3* db, const char* what)
{
    // sqlite3_errmsg describes the latest call on this handle, so fail must be called before
    // anything else uses it.
    throw std::runtime_error(std::string("sqlite: ") + what + ": " + sqlite3_errmsg(db));
}

// A prepared statement borrowed from the connection's cache; reset and its bindings cleared when done, so
// that a parameter left unbound on the next use is NULL and never the previous caller's value.
class Stmt
{
public:
    // Prepares the statement on its first use on this connection and keeps it in the slot for
    // later ones. Two live Stmt objects for the same Q on one connection would share a cursor and
    // bindings, which is why callers close a block around one before they use that query again.
    Stmt(Conn& c, Q q)
        : db_(c.db)
    {
        auto& slot = c.statements[q];
        if (!slot &&
            sqlite3_prepare_v3(c.db, kSql[q], -1, SQLITE_PREPARE_PERSISTENT, &slot, nullptr) != SQLITE_OK)
            fail(c.db, "prepare");
        s_ = slot;
    }
    ~Stmt()
    {
        // The reset also ends the statement's read. A SELECT left open would hold on to its old
        // view of the database and keep the log from being copied past it.
        sqlite3_reset(s_);
        sqlite3_clear_bindings(s_);
    }
    Stmt& bind(int i, const std::string& v)
    {
        // TRANSIENT makes SQLite copy the bytes, so the string may be gone before step runs.
        // Parameters count from 1, result columns from 0.
        sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Stmt& bind(int i, const std::optional<std::string>& v)
    {
        if (v)
            return bind(i, *v);
        // An absent value becomes NULL, which kUpdateProfile's coalesce reads as "keep the column
        // as it is".
        sqlite3_bind_null(s_, i);
        return *this;
    }
    Stmt& bind(int i, int64_t v)
    {
        sqlite3_bind_int64(s_, i, v);
        return *this;
    }
    // True when a row is ready, false when the statement has finished. Anything else throws,
    // including a broken uniqueness rule or a lock still held after the busy timeout; an open
    // Transaction then rolls back as the exception passes.
    bool step()
    {
        int rc = sqlite3_step(s_);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        fail(db_, "step");
    }
    // For statements that may break a uniqueness rule: true when done, false on a constraint failure.
    bool tryExec()
    {
        int rc = sqlite3_step(s_);
        if (rc == SQLITE_DONE || rc == SQLITE_ROW)
            return true;
        if ((rc & 0xff) == SQLITE_CONSTRAINT)
            return false;
        fail(db_, "step");
    }
    int64_t i64(int col) { return sqlite3_column_int64(s_, col); }
    // NULL comes back as an empty string; use isNull where the two must be told apart. The text is
    // fetched before its length because sqlite3_column_bytes then gives the size of that same
    // UTF-8 form.
    std::string text(int col)
    {
        auto p = reinterpret_cast<const char*>(sqlite3_column_text(s_, col));
        return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(s_, col))) : std::string();
    }
    bool isNull(int col) { return sqlite3_column_type(s_, col) == SQLITE_NULL; }
    // Fills a row in place, reusing the strings' storage.
    void readPlayer(Player& p)
    {
        assignText(0, p.id);
        assignText(1, p.name);
        // Must be reset explicitly, since p may still hold the previous row's value.
        if (isNull(2))
            p.fbId.reset();
        else
            assignText(2, p.fbId.emplace());
        p.country = static_cast<int>(i64(3));
        p.score = i64(4);
        p.rankKey = i64(5);
        p.proof = proofOf(i64(6));
    }
    Player player()
    {
        Player p;
        readPlayer(p);
        return p;
    }
    void assignText(int col, std::string& out)
    {
        // SQLite's pointer is only valid until the next step or reset, so the bytes are copied
        // into out.
        auto p = reinterpret_cast<const char*>(sqlite3_column_text(s_, col));
        if (p)
            out.assign(p, static_cast<size_t>(sqlite3_column_bytes(s_, col)));
        else
            out.clear();
    }

private:
    sqlite3* db_;
    sqlite3_stmt* s_;
};

bool hasColumn(sqlite3* db, const char* column);

void exec(sqlite3* db, const char* sql)
{
    // Runs all statements in sql, separated by semicolons, and drops any rows. SQLite allocates
    // the error text, so it is copied and then freed before the throw.
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK)
    {
        std::string msg = err ? err : "?";
        sqlite3_free(err);
        throw std::runtime_error(std::string("sqlite: ") + msg);
    }
}

// Creates the schema, and brings a store made by an older version up to it without touching its rows.
void migrate(sqlite3* db)
{
    // IF NOT EXISTS leaves an existing players table alone, even one that lacks newer columns, so
    // each later column is looked for and added separately. A new store has them from kSchema, and
    // both checks find them.
    exec(db, kSchema);
    if (!hasColumn(db, "key_hash"))
        exec(db, kAddKeyHash);
    if (!hasColumn(db, "proof"))
        exec(db, kAddProof);
}

bool hasColumn(sqlite3* db, const char* column)
{
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT 1 FROM pragma_table_info('players') WHERE name = ?", -1, &s, nullptr) !=
        SQLITE_OK)
        fail(db, "prepare");
    // STATIC is enough here: the caller's string outlives the statement, which is finalized before
    // returning.
    sqlite3_bind_text(s, 1, column, -1, SQLITE_STATIC);
    const bool found = sqlite3_step(s) == SQLITE_ROW;
    sqlite3_finalize(s);
    return found;
}

// A write transaction bound to a scope. Declare it after the Lease, so that its rollback runs
// while the connection is still held and before another thread can borrow it.
class Transaction
{
public:
    explicit Transaction(Conn& c)
        : conn_(c)
        , db_(c.db)
    {
        Stmt(c, kBegin).step();
    }
    void commit()
    {
        Stmt(conn_, kCommit).step();
        // Set only once COMMIT has succeeded; when it throws, the destructor still rolls back.
        done_ = true;
    }
    ~Transaction()
    {
        if (!done_)
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }

private:
    Conn& conn_;
    sqlite3* db_;
    bool done_ = false;
};

class SqliteStore final : public Store
{
public:
    SqliteStore(const std::string& path, size_t connections, SqliteSync sync)
    {
        // FULL fsyncs the log at every commit; NORMAL only at checkpoints, so a commit survives a crash of
        // this process (it is in the OS's cache) but not necessarily a power loss.
        const std::string synchronous =
            sync == SqliteSync::Normal ? "PRAGMA synchronous=NORMAL;" : "PRAGMA synchronous=FULL;";
        // SQLite's memory statistics take one global lock on every allocation, which all readers would share.
        static std::once_flag configured;
        // SQLite accepts this setting only before the library is initialized, so it comes ahead of
        // the first open and is made once per process.
        std::call_once(configured, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
        // The file holds password hashes: readable by its owner only. SQLite gives the -wal and -shm files
        // the mode of the database file, so creating it 0600 here covers all three.
        if (int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600); fd >= 0)
            ::close(fd);
        // At least one connection is opened even when 0 are asked for, because lease would
        // otherwise wait forever. NOMUTEX drops SQLite's own locking per connection; the pool
        // stands in for it by lending each one to a single holder at a time.
        for (size_t i = 0; i < std::max<size_t>(connections, 1); ++i)
        {
            auto c = std::make_unique<Conn>();
            if (sqlite3_open_v2(path.c_str(), &c->db,
                                SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                nullptr) != SQLITE_OK)
                fail(c->db, "open");
            sqlite3_busy_timeout(c->db, 10000);
            // No memory map: after every commit each reader drops its view of the file, and with a map that
            // means unmapping and faulting in the whole file again. Reads of the OS's cache are cheaper.
            // Checkpoints run on their own thread (below), never inside a commit that a player waits for.
            exec(c->db, "PRAGMA journal_mode=WAL;");
            exec(c->db, synchronous.c_str());
            // A negative cache_size is in KiB, so each connection may cache 32768 KiB, or 32 MiB.
            exec(c->db, "PRAGMA mmap_size=0; PRAGMA cache_size=-32768; PRAGMA wal_autocheckpoint=0;");
            // The first connection brings the schema up to date before the others are opened and
            // before any caller can reach the store.
            if (i == 0)
                migrate(c->db);
            // free_ holds plain pointers and all_ owns the connections; moving the unique_ptr does
            // not move the Conn it points to.
            free_.push_back(c.get());
            all_.push_back(std::move(c));
        }
        if (sqlite3_open_v2(path.c_str(), &checkpointDb_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK)
            fail(checkpointDb_, "open");
        sqlite3_busy_timeout(checkpointDb_, 10000);
        exec(checkpointDb_, synchronous.c_str());
        exec(checkpointDb_, "PRAGMA mmap_size=0; PRAGMA wal_autocheckpoint=0;");
        // Started last, as the loop uses the checkpoint connection at once.
        checkpointer_ = std::thread([this] { checkpointLoop(); });
    }

    ~SqliteStore() override
    {
        {
            std::lock_guard lock(checkpointMutex_);
            stopping_ = true;
        }
        checkpointCv_.notify_all();
        // The thread must have ended before its connection is closed. The pool's connections close
        // afterwards with all_, so no caller may still be inside the store at this point.
        checkpointer_.join();
        sqlite3_close_v2(checkpointDb_);
    }

    std::optional<Player> find(const std::string& id) override
    {
        auto c = lease();
        Stmt s(*c, kFind);
        s.bind(1, id);
        if (!s.step())
            return std::nullopt;
        return s.player();
    }

    // Checks the id, then the name, then the Facebook id, each against both players and bans, and
    // reports the first clash: with id and name both taken the answer is IdTaken. The write lock
    // held since the start keeps another writer from taking a value between check and insert. A
    // rank key already in use is not checked here and makes the insert throw.
    CreateResult create(const NewPlayer& n) override
    {
        auto c = lease();
        Transaction t(*c);
        if (exists(*c, kIdExists, n.player.id) || exists(*c, kBannedId, n.player.id))
            return CreateResult::IdTaken;
        if (exists(*c, kNameExists, n.nameKey) || exists(*c, kBannedName, n.nameKey))
            return CreateResult::NameTaken;
        if (n.player.fbId &&
            (exists(*c, kFacebookExists, *n.player.fbId) || exists(*c, kBannedFacebook, *n.player.fbId)))
            return CreateResult::FacebookTaken;
        insert(*c, n);
        t.commit();
        return CreateResult::Created;
    }

    std::optional<Credentials> credentials(const std::string& key) override
    {
        auto c = lease();
        Stmt s(*c, kCredentials);
        s.bind(1, key);
        if (!s.step())
            return std::nullopt;
        // A player without a password gets an empty hash here, as text turns NULL into an empty
        // string. The last value tells whether a Facebook id is linked.
        Credentials cr{s.text(0), s.text(1), static_cast<int>(s.i64(2)), s.text(3), s.i64(4) != 0};
        return cr;
    }

    std::optional<std::string> idByFacebook(const std::string& fbId) override
    {
        auto c = lease();
        Stmt s(*c, kIdByFacebook);
        s.bind(1, fbId);
        if (!s.step())
            return std::nullopt;
        return s.text(0);
    }

    // Fills *before with the row as it was before the change, also when the answer is NameTaken or
    // FacebookTaken; only for UnknownPlayer is it left untouched. Fields not set in ch keep their
    // stored values.
    ProfileResult updateProfile(const std::string& id, const ProfileChange& ch, Player* before) override
    {
        auto c = lease();
        Transaction t(*c);
        {
            Stmt s(*c, kFind);
            s.bind(1, id);
            if (!s.step())
                return ProfileResult::UnknownPlayer;
            *before = s.player();
        }
        if (ch.nameKey)
        {
            // The query leaves out the player's own row, so a new name that gives the same key as
            // the present one is no clash.
            Stmt s(*c, kOtherHasName);
            s.bind(1, *ch.nameKey).bind(2, id);
            if (s.step() || exists(*c, kBannedName, *ch.nameKey))
                return ProfileResult::NameTaken;
        }
        if (ch.fbId)
        {
            Stmt s(*c, kOtherHasFacebook);
            s.bind(1, *ch.fbId).bind(2, id);
            if (s.step())
                return ProfileResult::FacebookTaken;
        }
        {
            Stmt s(*c, kUpdateProfile);
            s.bind(1, ch.name).bind(2, ch.nameKey).bind(3, ch.fbId);
            // Without a country, parameter 4 stays unbound and is therefore NULL, which keeps the
            // stored one.
            if (ch.country)
                s.bind(4, int64_t{*ch.country});
            s.bind(5, id);
            s.step();
        }
        t.commit();
        return ProfileResult::Updated;
    }

    // Handles the raises in order within one transaction, so the batch costs one commit and an
    // exception undoes all of it. out[i] belongs to raises[i]; an unknown player leaves found
    // false and does not stop the rest. Each new key must be unused, since rank_key is unique.
    std::vector<RaiseOutcome> raiseScores(const std::vector<ScoreRaise>& raises) override
    {
        auto c = lease();
        Transaction t(*c);
        std::vector<RaiseOutcome> out(raises.size());
        for (size_t i = 0; i < raises.size(); ++i)
        {
            const ScoreRaise& r = raises[i];
            RaiseOutcome& o = out[i];
            {
                Stmt s(*c, kScoreOf);
                s.bind(1, r.id);
                if (!s.step())
                    continue;
                o.found = true;
                o.country = static_cast<int>(s.i64(0));
                o.score = s.i64(1);
                o.oldKey = o.key = s.i64(2);
            }
            // Only a strictly higher score is written. With 500 stored, raises of 700 and then 600
            // for one player give a change to 700, then an unchanged outcome that reports 700,
            // because the second reads what the first wrote.
            if (r.score <= o.score)
                continue;
            Stmt s(*c, kRaise);
            s.bind(1, r.score).bind(2, r.newKey).bind(3, static_cast<int64_t>(r.proof)).bind(4, r.id);
            s.step();
            // oldKey keeps the key read above while key moves to the new one, so the caller can
            // tell where the player was and where they are now.
            o.changed = true;
            o.score = r.score;
            o.key = r.newKey;
        }
        t.commit();
        return out;
    }

    // Deletes the player and returns the row as it was. With ban set, the ban row commits together
    // with the deletion, so there is no moment at which the id or name is free for create to hand
    // out.
    std::optional<Player> remove(const std::string& id, bool ban) override
    {
        auto c = lease();
        Transaction t(*c);
        Player p;
        std::string key;
        {
            Stmt s(*c, ban ? kRemoveForBan : kRemove);
            s.bind(1, id);
            if (!s.step())
                return std::nullopt;
            p = s.player();
            if (ban)
                key = s.text(7);
            // The id is the primary key, so no second row comes; stepping on lets the DELETE run
            // to its end before it is reset.
            while (s.step())
            {
            }
        }
        if (ban)
        {
            Stmt s(*c, kBan);
            s.bind(1, p.id).bind(2, key).bind(3, p.fbId);
            s.step();
        }
        t.commit();
        return p;
    }

    // Nothing means an unknown player; an empty string means a player who has no key yet.
    std::optional<std::string> keyHash(const std::string& id) override
    {
        auto c = lease();
        Stmt s(*c, kKeyHash);
        s.bind(1, id);
        if (!s.step())
            return std::nullopt;
        return s.text(0);
    }

    bool setKeyHash(const std::string& id, const std::string& hash) override
    {
        auto c = lease();
        Stmt s(*c, kSetKeyHash);
        s.bind(1, hash).bind(2, id);
        s.step();
        // Counts the rows matched by the last statement on this connection, so it must be read
        // while the lease is still held. An unknown id gives 0, hence false.
        return sqlite3_changes(c->db) > 0;
    }

    // The two strings are reused for each row, so visit must copy what it keeps. It runs while
    // this connection is on loan; a visitor that calls back into the store needs a second one and
    // would wait forever in a pool of one.
    void scanKeyHashes(const std::function<void(const std::string&, const std::string&)>& visit) override
    {
        auto c = lease();
        Stmt s(*c, kScanKeyHashes);
        std::string id, hash;
        while (s.step())
        {
            s.assignText(0, id);
            s.assignText(1, hash);
            visit(id, hash);
        }
    }

    // A negative country means the whole world, here and in the three methods below.
    std::vector<Player> top(int country, size_t limit) override
    {
        std::vector<Player> out;
        auto c = lease();
        rows(*c, country < 0 ? kTopWorld : kTopCountry, country, std::nullopt, limit, out);
        return out;
    }
    // Returns the rows ahead of key, nearest first, so in descending key order; the row at key
    // itself is left out.
    std::vector<Player> before(int country, int64_t key, size_t limit) override
    {
        std::vector<Player> out;
        auto c = lease();
        rows(*c, country < 0 ? kBeforeWorld : kBeforeCountry, country, key, limit, out);
        return out;
    }
    // Returns the row at key, if there is one, and those after it in ascending order.
    std::vector<Player> from(int country, int64_t key, size_t limit) override
    {
        std::vector<Player> out;
        auto c = lease();
        rows(*c, country < 0 ? kFromWorld : kFromCountry, country, key, limit, out);
        return out;
    }
    // Joins both directions into one ascending list. With keys 10, 20, 30, 40, 50 and key 30,
    // above 2 and below 1: the first read gives 20, 10, reversed to 10, 20; the second asks for
    // below + 1 = 2 rows, as it includes 30 itself, and appends 30, 40.
    void around(int country, int64_t key, size_t above, size_t below, std::vector<Player>* out) override
    {
        auto c = lease();
        size_t n = rows(*c, country < 0 ? kBeforeWorld : kBeforeCountry, country, key, above, *out);
        std::reverse(out->begin(), out->begin() + static_cast<std::ptrdiff_t>(n));
        n += rows(*c, country < 0 ? kFromWorld : kFromCountry, country, key, below + 1, *out, n);
        // Rows left in out from an earlier use are overwritten in place; this cuts off those
        // beyond the n just read.
        out->resize(n);
    }

    // Besides visiting every player, seeds the sequence counter with one past the largest number
    // seen, or 0 for an empty table. It overwrites the counter, so it belongs before the first
    // reserveSeq. The Player passed to visit is reused for the next row.
    int64_t scanPlayers(const std::function<void(const Player&)>& visit) override
    {
        auto c = lease();
        Stmt s(*c, kScanPlayers);
        int64_t maxSeq = -1;
        Player p;
        while (s.step())
        {
            s.readPlayer(p);
            maxSeq = std::max(maxSeq, seqOfKey(p.rankKey));
            visit(p);
        }
        seq_.store(maxSeq + 1);
        seqKnown_.store(true);
        return 0;
    }

    void scanKeys(const std::function<void(int, int64_t)>& visit) override
    {
        auto c = lease();
        Stmt s(*c, kScanKeys);
        int64_t maxSeq = -1;
        while (s.step())
        {
            int64_t key = s.i64(1);
            maxSeq = std::max(maxSeq, seqOfKey(key));
            visit(static_cast<int>(s.i64(0)), key);
        }
        // The value is stored before the flag, so a thread that sees the flag set also sees the
        // counter.
        seq_.store(maxSeq + 1);
        seqKnown_.store(true);
    }

    // Returns the first of n consecutive numbers, which then belong to the caller. With 41 the
    // largest stored, reserveSeq(3) returns 42 and the next call returns 45. Numbers reserved but
    // never stored leave gaps.
    int64_t reserveSeq(int64_t n) override
    {
        if (!seqKnown_.load())
        {
            std::lock_guard lock(seqInit_);
            // Checked again under the lock: a thread that waited here must not reseed the counter
            // after another has already handed out numbers from it.
            if (!seqKnown_.load())
            {
                auto c = lease();
                Stmt s(*c, kMaxSeq);
                // The mask keeps just the sequence part of each rank key. An empty table gives -1,
                // so numbering starts at 0.
                s.bind(1, kSeqMask);
                s.step();
                seq_.store(s.i64(0) + 1);
                seqKnown_.store(true);
            }
        }
        return seq_.fetch_add(n);
    }

    // Inserts all players or none. Unlike create it looks for no clashes beforehand: a duplicate
    // id, name key, Facebook id or rank key throws and rolls back the whole list.
    void bulkInsert(const std::vector<NewPlayer>& players) override
    {
        auto c = lease();
        Transaction t(*c);
        for (const auto& n : players)
            insert(*c, n);
        t.commit();
    }

    void scanNames(const std::function<void(const std::string&, const std::string&, const std::string&)>& visit)
        override
    {
        auto c = lease();
        Stmt s(*c, kScanNames);
        std::string id, name, key;
        while (s.step())
        {
            s.assignText(0, id);
            s.assignText(1, name);
            s.assignText(2, key);
            visit(id, name, key);
        }
    }

    // Returns the ids whose key was not changed: the player is unknown, or some row already has
    // that key, the player's own included. Pairs apply in order, so a key given up by an earlier
    // pair is free for a later one, but not the other way round.
    std::vector<std::string> setNameKeys(const std::vector<std::pair<std::string, std::string>>& idKeys) override
    {
        auto c = lease();
        Transaction t(*c);
        std::vector<std::string> kept;
        for (const auto& [id, key] : idKeys)
        {
            Stmt s(*c, kSetNameKey);
            s.bind(1, key).bind(2, id);
            s.step();
            if (sqlite3_changes(c->db) == 0)
                kept.push_back(id);
        }
        t.commit();
        return kept;
    }

    // Returns nothing for a sound file, otherwise up to five findings joined by "; ". Failures of
    // the check itself come back as text too instead of being thrown, since a damaged file may not
    // even let it start.
    std::optional<std::string> damage() override
    {
        auto c = lease();
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(c->db, "PRAGMA quick_check(5)", -1, &s, nullptr) != SQLITE_OK)
            return std::string(sqlite3_errmsg(c->db));
        std::string found;
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW)
        {
            auto text = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
            std::string line = text ? text : "";
            if (line != "ok")
                found += (found.empty() ? "" : "; ") + line;
        }
        // The check may break off with an error before it reports a line. The message is read
        // before the finalize below, which is another call on the handle.
        if (rc != SQLITE_DONE && found.empty())
            found = sqlite3_errmsg(c->db);
        sqlite3_finalize(s);
        if (found.empty())
            return std::nullopt;
        return found;
    }

    size_t count() override
    {
        auto c = lease();
        Stmt s(*c, kCount);
        s.step();
        return static_cast<size_t>(s.i64(0));
    }

private:
    // Copies committed pages from the log into the database file (PASSIVE: never waits for or blocks the
    // writer), as soon as the log holds a few hundred pages. Commits stay durable in the log meanwhile.
    void checkpointLoop()
    {
        constexpr int kPagesWorthCopying = 256;
        std::unique_lock lock(checkpointMutex_);
        while (!stopping_)
        {
            // The mutex is free during the copying, so the destructor can set stopping_ meanwhile;
            // the loop condition sees it after this round.
            lock.unlock();
            int logPages = 0, copied = 0;
            sqlite3_wal_checkpoint_v2(checkpointDb_, nullptr, SQLITE_CHECKPOINT_PASSIVE, &logPages, &copied);
            lock.lock();
            // Readers on an older view can keep a passive pass from copying everything. With 1000
            // pages in the log and 700 copied, 300 remain and the next pass follows after 1 ms;
            // with all copied it waits 20 ms. The threshold sets only this pause, as every round
            // attempts a copy.
            bool behind = logPages - copied >= kPagesWorthCopying;
            checkpointCv_.wait_for(lock, std::chrono::milliseconds(behind ? 1 : 20),
                                   [&] { return stopping_; });
        }
    }

    // Holds a connection until the end of the scope. Statements and transactions must be declared
    // after it, so that they are destroyed first. It must not be copied, since each copy would put
    // the same connection back into the pool.
    struct Lease
    {
        SqliteStore* store;
        Conn* conn;
        Conn* operator->() { return conn; }
        Conn& operator*() { return *conn; }
        ~Lease() { store->giveBack(conn); }
    };
    // Waits without a time limit for a free connection, so a thread that already holds one should
    // not ask for another. The one returned last is lent first, and its page cache is the
    // likeliest to be warm.
    Lease lease()
    {
        std::unique_lock lock(poolMutex_);
        poolCv_.wait(lock, [&] { return !free_.empty(); });
        Conn* c = free_.back();
        free_.pop_back();
        return Lease{this, c};
    }
    void giveBack(Conn* c)
    {
        {
            std::lock_guard lock(poolMutex_);
            free_.push_back(c);
        }
        poolCv_.notify_one();
    }

    // For queries whose single parameter is the value looked for; any row at all counts as a
    // match.
    static bool exists(Conn& c, Q q, const std::string& v)
    {
        Stmt s(c, q);
        s.bind(1, v);
        return s.step();
    }
    // Adds no transaction of its own; create and bulkInsert call it inside theirs. The numbers
    // follow the column list of kInsert.
    static void insert(Conn& c, const NewPlayer& n)
    {
        Stmt s(c, kInsert);
        s.bind(1, n.player.id).bind(2, n.player.name).bind(3, n.nameKey).bind(4, n.player.fbId);
        s.bind(5, int64_t{n.player.country})
            .bind(6, n.player.score)
            .bind(7, n.player.rankKey)
            .bind(8, n.passwordHash)
            .bind(9, n.keyHash)
            .bind(10, static_cast<int64_t>(n.player.proof));
        s.step();
    }
    // Reads up to `limit` rows into out[first ..], reusing the rows already there; returns how many.
    static size_t rows(Conn& c, Q q, int country, std::optional<int64_t> key, size_t limit,
                       std::vector<Player>& out, size_t first = 0)
    {
        if (limit == 0)
            return 0;
        Stmt s(c, q);
        // The optional parameters come first and the limit last, so its number depends on the
        // query: 1 for the world's top, 3 for kBeforeCountry with country and key. The caller must
        // pick a q that matches country and key.
        int i = 1;
        if (country >= 0)
            s.bind(i++, int64_t{country});
        if (key)
            s.bind(i++, *key);
        s.bind(i, static_cast<int64_t>(limit));
        size_t n = 0;
        while (s.step())
        {
            // Grows out only when there is no old row to overwrite; it never shrinks it, which is
            // left to the caller.
            if (out.size() <= first + n)
                out.emplace_back();
            s.readPlayer(out[first + n]);
            ++n;
        }
        return n;
    }

    std::vector<std::unique_ptr<Conn>> all_;
    std::vector<Conn*> free_;
    std::mutex poolMutex_;
    std::condition_variable poolCv_;
    std::atomic<int64_t> seq_{0};
    // Set once seq_ has been seeded, by a scan or by the first reserveSeq.
    std::atomic<bool> seqKnown_{false};
    std::mutex seqInit_;
    sqlite3* checkpointDb_ = nullptr;
    std::mutex checkpointMutex_;
    std::condition_variable checkpointCv_;
    // Guarded by checkpointMutex_, so that a stop cannot slip in between the loop's check and its
    // wait.
    bool stopping_ = false;
    std::thread checkpointer_;
};

} // namespace

std::unique_ptr<Store> openSqliteStore(const std::string& path, size_t connections, SqliteSync sync)
{
    return std::make_unique<SqliteStore>(path, connections, sync);
}

} // namespace mh
