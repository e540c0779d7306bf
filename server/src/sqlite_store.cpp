/*
 * Keeps the players in one SQLite table, reached through a fixed pool of connections. A method
 * leases a connection, runs statements cached on it and copies the results out before the lease
 * ends, so one connection serves one thread at a time. Changes that need several statements run in
 * a transaction that rolls back unless committed. Board reads follow rank_key, where a smaller key
 * is a better place. The counter for new keys lives in memory and starts from the highest one
 * found in the table.
 */
#include "sqlite_store.h"

#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "rank_key.h"

namespace mh {
namespace {

// The UNIQUE rule on rank_key also gives the index that world reads follow, and
// players_country_rank does the same for one country. UNIQUE on fb_id still allows many rows
// without one, as SQLite treats NULLs as distinct.
const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS players (
    id        TEXT PRIMARY KEY,
    name      TEXT NOT NULL,
    name_key  TEXT NOT NULL UNIQUE,
    fb_id     TEXT UNIQUE,
    country   INTEGER NOT NULL,
    score     INTEGER NOT NULL,
    rank_key  INTEGER NOT NULL UNIQUE,
    pw_hash   TEXT
);
CREATE INDEX IF NOT EXISTS players_country_rank ON players (country, rank_key);
)";

// Stmt::player reads these by position, so the order here and there must change together.
const char* kColumns = "id, name, fb_id, country, score, rank_key";

// One connection with its prepared statements, keyed by their SQL text. The statements are
// finalized before the connection closes, since an open one would keep it alive. A null statement
// or handle is accepted by both calls.
struct Conn {
    sqlite3* db = nullptr;
    std::unordered_map<std::string, sqlite3_stmt*> statements;
    ~Conn() {
        for (auto& [_, s] : statements) sqlite3_finalize(s);
        sqlite3_close_v2(db);
    }
};

[[noreturn]] void fail(sqlite3* db, const char* what) {
    throw std::runtime_error(std::string("sqlite: ") + what + ": " + sqlite3_errmsg(db));
}

// A prepared statement borrowed from the connection's cache; reset when done.
class Stmt {
public:
    // The SQL text is the cache key, so values belong in bindings: text built from values would
    // add a statement for each value. Two live Stmt objects with the same SQL on one connection
    // would share, and disturb, one statement.
    Stmt(Conn& c, const std::string& sql) : db_(c.db) {
        auto& slot = c.statements[sql];
        if (!slot && sqlite3_prepare_v3(c.db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &slot, nullptr) != SQLITE_OK)
            fail(c.db, "prepare");
        s_ = slot;
    }
    // The reset ends the read a statement may still have open. Clearing the bindings makes
    // parameters NULL again, which updateProfile relies on when it leaves the country unbound. A
    // Stmt must end before its lease does, so it is declared after it.
    ~Stmt() {
        sqlite3_reset(s_);
        sqlite3_clear_bindings(s_);
    }
    // SQLITE_TRANSIENT makes SQLite copy the text, so v need not outlive the call. Parameters
    // count from 1, whereas result columns count from 0.
    Stmt& bind(int i, const std::string& v) {
        sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Stmt& bind(int i, const std::optional<std::string>& v) {
        if (v) return bind(i, *v);
        sqlite3_bind_null(s_, i);
        return *this;
    }
    Stmt& bind(int i, int64_t v) {
        sqlite3_bind_int64(s_, i, v);
        return *this;
    }
    // True with a row to read, false at the end. Anything else throws, including a broken
    // uniqueness rule or a lock not obtained within the busy timeout.
    bool step() {
        int rc = sqlite3_step(s_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        fail(db_, "step");
    }
    // For statements that may break a uniqueness rule: true when done, false on a constraint failure.
    bool tryExec() {
        int rc = sqlite3_step(s_);
        if (rc == SQLITE_DONE || rc == SQLITE_ROW) return true;
        if ((rc & 0xff) == SQLITE_CONSTRAINT) return false;
        fail(db_, "step");
    }
    int64_t i64(int col) { return sqlite3_column_int64(s_, col); }
    std::string text(int col) {
        // The text is fetched before its byte count, so the count is that of the UTF-8 form. NULL
        // becomes an empty string; use isNull where the difference matters.
        auto p = reinterpret_cast<const char*>(sqlite3_column_text(s_, col));
        return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(s_, col))) : std::string();
    }
    bool isNull(int col) { return sqlite3_column_type(s_, col) == SQLITE_NULL; }
    Player player() {
        Player p;
        p.id = text(0);
        p.name = text(1);
        if (!isNull(2)) p.fbId = text(2);
        p.country = static_cast<int>(i64(3));
        p.score = i64(4);
        p.rankKey = i64(5);
        return p;
    }

private:
    sqlite3* db_;
    sqlite3_stmt* s_;
};

void exec(sqlite3* db, const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        // SQLite allocated the message, so it is copied and freed before the throw.
        std::string msg = err ? err : "?";
        sqlite3_free(err);
        throw std::runtime_error(std::string("sqlite: ") + msg);
    }
}

class Transaction {
public:
    // IMMEDIATE takes the write lock at the start, so what the checks read still holds when the
    // write follows. A plain BEGIN would take it at the first write, which can fail if another
    // connection has committed since the read.
    explicit Transaction(Conn& c) : db_(c.db) { exec(db_, "BEGIN IMMEDIATE"); }
    void commit() {
        exec(db_, "COMMIT");
        done_ = true;
    }
    // Covers early returns and exceptions alike. The result is ignored because a destructor must
    // not throw.
    ~Transaction() {
        if (!done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }

private:
    sqlite3* db_;
    bool done_ = false;
};

class SqliteStore final : public Store {
public:
    // Opens all connections up front, at least one even when 0 is asked for. Only the first
    // creates the schema.
    SqliteStore(const std::string& path, size_t connections) {
        for (size_t i = 0; i < std::max<size_t>(connections, 1); ++i) {
            auto c = std::make_unique<Conn>();
            // NOMUTEX turns off SQLite's own locking per connection, which works because the pool
            // never lends one connection to two threads. On failure the handle is still set, so
            // fail can read its message and Conn closes it.
            if (sqlite3_open_v2(path.c_str(), &c->db,
                                SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
                fail(c->db, "open");
            sqlite3_busy_timeout(c->db, 10000);
            // WAL lets readers go on while one connection writes, and FULL syncs the log at each
            // commit. A negative cache_size is in KiB, so each connection may cache 32 MiB; the
            // memory map is limited to 4 GiB.
            exec(c->db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA mmap_size=4294967296; PRAGMA cache_size=-32768;");
            if (i == 0) exec(c->db, kSchema);
            free_.push_back(c.get());
            all_.push_back(std::move(c));
        }
    }

    std::optional<Player> find(const std::string& id) override {
        auto c = lease();
        Stmt s(*c, std::string("SELECT ") + kColumns + " FROM players WHERE id = ?");
        s.bind(1, id);
        if (!s.step()) return std::nullopt;
        return s.player();
    }

    // Looks for clashes first, so the caller learns which field is taken; the UNIQUE rules alone
    // would make the insert throw. When several clash the id is reported first, then the name,
    // then the Facebook id.
    CreateResult create(const NewPlayer& n) override {
        auto c = lease();
        Transaction t(*c);
        if (exists(*c, "SELECT 1 FROM players WHERE id = ?", n.player.id)) return CreateResult::IdTaken;
        if (exists(*c, "SELECT 1 FROM players WHERE name_key = ?", n.nameKey)) return CreateResult::NameTaken;
        if (n.player.fbId && exists(*c, "SELECT 1 FROM players WHERE fb_id = ?", *n.player.fbId))
            return CreateResult::FacebookTaken;
        insert(*c, n);
        t.commit();
        return CreateResult::Created;
    }

    std::optional<Credentials> credentials(const std::string& key) override {
        auto c = lease();
        Stmt s(*c, "SELECT id, name, country, pw_hash FROM players WHERE name_key = ?");
        s.bind(1, key);
        if (!s.step()) return std::nullopt;
        Credentials cr{s.text(0), s.text(1), static_cast<int>(s.i64(2)), s.text(3)};
        return cr;
    }

    std::optional<std::string> idByFacebook(const std::string& fbId) override {
        auto c = lease();
        Stmt s(*c, "SELECT id FROM players WHERE fb_id = ?");
        s.bind(1, fbId);
        if (!s.step()) return std::nullopt;
        return s.text(0);
    }

    // before must not be null. It is filled as soon as the player is found, so it is also set when
    // a taken name or Facebook id then stops the update.
    ProfileResult updateProfile(const std::string& id, const ProfileChange& ch, Player* before) override {
        auto c = lease();
        Transaction t(*c);
        {
            Stmt s(*c, std::string("SELECT ") + kColumns + " FROM players WHERE id = ?");
            s.bind(1, id);
            if (!s.step()) return ProfileResult::UnknownPlayer;
            *before = s.player();
        }
        if (ch.nameKey) {
            // The player's own row is left out, so sending the current name again, or another
            // spelling with the same key, is no clash.
            Stmt s(*c, "SELECT 1 FROM players WHERE name_key = ? AND id <> ?");
            s.bind(1, *ch.nameKey).bind(2, id);
            if (s.step()) return ProfileResult::NameTaken;
        }
        if (ch.fbId) {
            Stmt s(*c, "SELECT 1 FROM players WHERE fb_id = ? AND id <> ?");
            s.bind(1, *ch.fbId).bind(2, id);
            if (s.step()) return ProfileResult::FacebookTaken;
        }
        {
            // A NULL parameter keeps the stored value, so a change of country alone leaves the
            // other three columns as they are. It also means that no field can be emptied this
            // way.
            Stmt s(*c,
                   "UPDATE players SET name = coalesce(?, name), name_key = coalesce(?, name_key), "
                   "fb_id = coalesce(?, fb_id), country = coalesce(?, country) WHERE id = ?");
            s.bind(1, ch.name).bind(2, ch.nameKey).bind(3, ch.fbId);
            if (ch.country) s.bind(4, int64_t{*ch.country});
            s.bind(5, id);
            s.step();
        }
        t.commit();
        return ProfileResult::Updated;
    }

    // Comparison and write are one statement, so no transaction is needed and the score cannot go
    // down. With 500 stored, 500 changes no row and returns false, while 501 returns true. An
    // unknown id returns false too.
    bool raiseScore(const std::string& id, int64_t score, int64_t newKey) override {
        auto c = lease();
        Stmt s(*c, "UPDATE players SET score = ?, rank_key = ? WHERE id = ? AND score < ?");
        s.bind(1, score).bind(2, newKey).bind(3, id).bind(4, score);
        s.step();
        // The count belongs to the connection, so it is read while the lease still holds it.
        return sqlite3_changes(c->db) == 1;
    }

    std::optional<Player> remove(const std::string& id) override {
        auto c = lease();
        Stmt s(*c, std::string("DELETE FROM players WHERE id = ? RETURNING ") + kColumns);
        s.bind(1, id);
        if (!s.step()) return std::nullopt;
        Player p = s.player();
        // The id is the primary key, so no second row comes; stepping to the end completes the
        // delete before the row is returned.
        while (s.step()) {
        }
        return p;
    }

    std::vector<Player> top(int country, size_t limit) override {
        if (country < 0)
            return rows(std::string("SELECT ") + kColumns + " FROM players ORDER BY rank_key LIMIT ?", -1, 0, limit, false);
        return rows(std::string("SELECT ") + kColumns + " FROM players WHERE country = ? ORDER BY rank_key LIMIT ?",
                    country, 0, limit, false);
    }
    // Descending order makes the limit keep the rows next to the key. With keys 10, 20, 30, 40,
    // asking before 40 with limit 2 gives 30, then 20.
    std::vector<Player> before(int country, int64_t key, size_t limit) override {
        if (country < 0)
            return rows(std::string("SELECT ") + kColumns +
                            " FROM players WHERE rank_key < ? ORDER BY rank_key DESC LIMIT ?",
                        -1, key, limit, true);
        return rows(std::string("SELECT ") + kColumns +
                        " FROM players WHERE country = ? AND rank_key < ? ORDER BY rank_key DESC LIMIT ?",
                    country, key, limit, true);
    }
    // The key itself is included, so before and from with the same key meet without a gap or a
    // repeated row.
    std::vector<Player> from(int country, int64_t key, size_t limit) override {
        if (country < 0)
            return rows(std::string("SELECT ") + kColumns + " FROM players WHERE rank_key >= ? ORDER BY rank_key LIMIT ?",
                        -1, key, limit, true);
        return rows(std::string("SELECT ") + kColumns +
                        " FROM players WHERE country = ? AND rank_key >= ? ORDER BY rank_key LIMIT ?",
                    country, key, limit, true);
    }

    // Also sets the counter for new keys, sparing reserveSeq its own query. visit runs while the
    // connection is leased, so calling the store from it needs a second connection and would wait
    // forever in a pool of one.
    void scanKeys(const std::function<void(int, int64_t)>& visit) override {
        auto c = lease();
        Stmt s(*c, "SELECT country, rank_key FROM players ORDER BY rank_key");
        int64_t maxSeq = -1;
        while (s.step()) {
            int64_t key = s.i64(1);
            // Keys are ordered by score before counter, so the last key need not hold the highest
            // counter and each one is looked at. An empty table leaves -1, and counting starts at
            // 0.
            maxSeq = std::max(maxSeq, seqOfKey(key));
            visit(static_cast<int>(s.i64(0)), key);
        }
        // The value is stored before the flag, so a thread that sees the flag set also finds the
        // counter ready.
        seq_.store(maxSeq + 1);
        seqKnown_.store(true);
    }

    // The first caller reads the highest counter from the low bits of the stored keys; later calls
    // only add to the number in memory. If 41 is the highest, reserveSeq(3) returns 42 for 42 to
    // 44, and the next call returns 45. Do not call it while holding a lease, as the first call
    // takes one itself.
    int64_t reserveSeq(int64_t n) override {
        if (!seqKnown_.load()) {
            std::lock_guard lock(seqInit_);
            // Checked again under the lock, since another thread may have set the counter while
            // this one waited.
            if (!seqKnown_.load()) {
                auto c = lease();
                Stmt s(*c, "SELECT coalesce(max(rank_key & ?), -1) FROM players");
                s.bind(1, kSeqMask);
                s.step();
                seq_.store(s.i64(0) + 1);
                seqKnown_.store(true);
            }
        }
        return seq_.fetch_add(n);
    }

    // One transaction for the whole list: a single clash throws and none of the players are
    // stored. It also saves a sync to disk per player.
    void bulkInsert(const std::vector<NewPlayer>& players) override {
        auto c = lease();
        Transaction t(*c);
        for (const auto& n : players) insert(*c, n);
        t.commit();
    }

    size_t count() override {
        auto c = lease();
        Stmt s(*c, "SELECT count(*) FROM players");
        s.step();
        return static_cast<size_t>(s.i64(0));
    }

private:
    // Gives the connection back when it goes out of scope. It must not be copied, because each
    // copy would return the same connection again; lease builds it directly in the caller.
    struct Lease {
        SqliteStore* store;
        Conn* conn;
        Conn* operator->() { return conn; }
        Conn& operator*() { return *conn; }
        ~Lease() { store->giveBack(conn); }
    };
    // Waits without a time limit while all connections are out. The last one returned is lent
    // first, as its page cache is likely the warmest.
    Lease lease() {
        std::unique_lock lock(poolMutex_);
        poolCv_.wait(lock, [&] { return !free_.empty(); });
        Conn* c = free_.back();
        free_.pop_back();
        return Lease{this, c};
    }
    void giveBack(Conn* c) {
        {
            std::lock_guard lock(poolMutex_);
            free_.push_back(c);
        }
        // Notified after the mutex is released, so the woken thread can take it at once.
        poolCv_.notify_one();
    }

    static bool exists(Conn& c, const char* sql, const std::string& v) {
        Stmt s(c, sql);
        s.bind(1, v);
        return s.step();
    }
    // The callers hold the transaction and commit it. A broken uniqueness rule throws from step.
    static void insert(Conn& c, const NewPlayer& n) {
        Stmt s(c,
               "INSERT INTO players (id, name, name_key, fb_id, country, score, rank_key, pw_hash) "
               "VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
        s.bind(1, n.player.id).bind(2, n.player.name).bind(3, n.nameKey).bind(4, n.player.fbId);
        s.bind(5, int64_t{n.player.country}).bind(6, n.player.score).bind(7, n.player.rankKey).bind(8, n.passwordHash);
        s.step();
    }
    // Binds in the order the board queries use: country, key, limit, leaving out those the SQL
    // lacks. For a world read by key the key is 1 and the limit 2; for a country they are 2 and 3.
    // The flags must therefore fit the SQL text.
    std::vector<Player> rows(const std::string& sql, int country, int64_t key, size_t limit, bool withKey) {
        std::vector<Player> out;
        // A window with nothing above the player asks for 0 rows and needs no connection.
        if (limit == 0) return out;
        auto c = lease();
        Stmt s(*c, sql);
        int i = 1;
        if (country >= 0) s.bind(i++, int64_t{country});
        if (withKey) s.bind(i++, key);
        s.bind(i, static_cast<int64_t>(limit));
        while (s.step()) out.push_back(s.player());
        return out;
    }

    // Owns the connections for the life of the store; free_ only points to those not lent out at
    // the moment.
    std::vector<std::unique_ptr<Conn>> all_;
    std::vector<Conn*> free_;
    std::mutex poolMutex_;
    std::condition_variable poolCv_;
    // The next counter value to hand out, meaningful only once seqKnown_ is true.
    std::atomic<int64_t> seq_{0};
    std::atomic<bool> seqKnown_{false};
    std::mutex seqInit_;
};

}  // namespace

std::unique_ptr<Store> openSqliteStore(const std::string& path, size_t connections) {
    return std::make_unique<SqliteStore>(path, connections);
}

}  // namespace mh
