#include "store/local_store.h"

#include "platform/core/log.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sqlite3.h>

#if defined(__unix__) || defined(__APPLE__)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace mh
{
namespace
{
namespace fs = std::filesystem;

constexpr std::array<int, INFO_COUNT> SEED_VALUES{1, 0, 1, 1, 0, 0, 1, 0, 0, 0, 0};
constexpr const char* UNKNOWN_ID = "unknown";

/// Moved-aside files kept beside the working one; older ones are deleted.
constexpr size_t BROKEN_KEPT = 3;

std::string sqliteError(sqlite3* db)
{
    return db ? sqlite3_errmsg(db) : "out of memory";
}

struct StatementDeleter
{
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

/// Prepares one statement; null on failure.
Statement prepareQuietly(sqlite3* db, const char* sql)
{
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK)
    {
        sqlite3_finalize(raw);
        return nullptr;
    }
    return Statement(raw);
}

/// Prepares one statement; logs and returns null on failure.
Statement prepare(sqlite3* db, const char* sql, const StoreLog& log)
{
    Statement statement = prepareQuietly(db, sql);
    if (!statement)
        log(std::string("cannot prepare \"") + sql + "\": " + sqliteError(db));
    return statement;
}

bool bindText(sqlite3* db, sqlite3_stmt* statement, int index, const std::string& text, const StoreLog& log)
{
    if (sqlite3_bind_text(statement, index, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT) !=
        SQLITE_OK)
    {
        log("cannot bind text: " + sqliteError(db));
        return false;
    }
    return true;
}

bool bindInt(sqlite3* db, sqlite3_stmt* statement, int index, long long value, const StoreLog& log)
{
    if (sqlite3_bind_int64(statement, index, value) != SQLITE_OK)
    {
        log("cannot bind integer: " + sqliteError(db));
        return false;
    }
    return true;
}

/// Runs a script of statements without results; logs the error and returns false on failure.
bool execute(sqlite3* db, const char* sql, const StoreLog& log)
{
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
    if (rc != SQLITE_OK)
    {
        log(std::string("cannot execute \"") + sql + "\": " + (message ? message : sqliteError(db)));
        sqlite3_free(message);
        return false;
    }
    return true;
}

/// Steps a statement that returns no rows; logs and returns false on failure.
bool stepDone(sqlite3* db, sqlite3_stmt* statement, const StoreLog& log)
{
    if (sqlite3_step(statement) != SQLITE_DONE)
    {
        log("statement failed: " + sqliteError(db));
        return false;
    }
    return true;
}

/// Ends a transaction that failed; a failed COMMIT may already have ended it.
void rollback(sqlite3* db, const StoreLog& log)
{
    if (!sqlite3_get_autocommit(db))
        execute(db, "ROLLBACK", log);
}

std::string idOrUnknown(const std::string& id)
{
    return id.empty() ? UNKNOWN_ID : id;
}

/// The settings as the seed has them, for keys without a stored row.
InfoArray seedInfo()
{
    InfoArray info(INFO_COUNT + 1, 0);
    std::copy(SEED_VALUES.begin(), SEED_VALUES.end(), info.begin() + 1);
    return info;
}

/// Reads the stored settings, ordered by ID, into info[1..] over the seed values; false on error.
bool readStoredInfo(sqlite3* db, InfoArray& info, const StoreLog& log)
{
    info = seedInfo();
    const Statement select = prepare(db, "SELECT Value FROM INFO ORDER BY ID", log);
    if (!select)
        return false;
    int rows = 0;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(select.get())) == SQLITE_ROW)
    {
        ++rows;
        if (rows <= INFO_COUNT)
            info[rows] = sqlite3_column_int(select.get(), 0);
    }
    if (rc != SQLITE_DONE)
    {
        log("cannot read the settings: " + sqliteError(db));
        return false;
    }
    if (rows < INFO_COUNT)
        log("only " + std::to_string(rows) + " of " + std::to_string(INFO_COUNT) +
            " settings are stored; the others keep their seed values");
    else if (rows > INFO_COUNT)
        log(std::to_string(rows) + " settings rows are stored; those after the first " +
            std::to_string(INFO_COUNT) + " are ignored");
    return true;
}

/// What opening the working file found.
enum class Opened
{
    Usable,
    Broken,     ///< not a database, corrupt, or without the store's tables: moved aside
    Unavailable ///< locked, unreadable or failing: left alone, the game runs without saving
};

/// A file that SQLite reports as not a database or corrupt is broken; so is a database without the
/// store's tables. Anything else (busy, locked, no permission, an I/O error) may pass and is no reason
/// to give the file up.
bool meansBroken(int rc, const std::string& message)
{
    const int primary = rc & 0xff;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT ||
           (primary == SQLITE_ERROR && message.starts_with("no such table"));
}

/// Opens path read-write and checks that it holds the store's tables.
Opened openUsable(const fs::path& path, sqlite3*& out, int busyTimeoutMs, const StoreLog& log)
{
    out = nullptr;
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.string().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK)
    {
        log("cannot open " + path.string() + ": " + sqliteError(db));
        const bool broken = meansBroken(sqlite3_extended_errcode(db), sqliteError(db));
        sqlite3_close(db);
        return broken ? Opened::Broken : Opened::Unavailable;
    }
    // Another process holding the file is waited for, not taken for damage.
    sqlite3_busy_timeout(db, busyTimeoutMs);
    for (const char* probe : {"SELECT ID, Value FROM INFO", "SELECT ID, Value FROM USERS"})
    {
        const Statement statement = prepareQuietly(db, probe);
        const int step = statement ? sqlite3_step(statement.get()) : sqlite3_errcode(db);
        if (step != SQLITE_ROW && step != SQLITE_DONE)
        {
            const std::string message = sqliteError(db);
            const bool broken = meansBroken(sqlite3_extended_errcode(db), message);
            log(path.string() + (broken ? " is not a usable store (" : " cannot be read now (") + probe +
                "): " + message);
            sqlite3_close(db);
            return broken ? Opened::Broken : Opened::Unavailable;
        }
    }
    if (sqlite3_db_readonly(db, "main") == 1)
        log(path.string() + " is read-only; changes will not be kept");
    // Settings are written often (every scene change may write one): with a write-ahead log a commit
    // is one write, which survives a kill of the game, and the store's worker syncs the log to the
    // disk right after, which makes it survive a power loss. SQLite itself syncs nothing here (its
    // first commit into a new log would sync the log's header inside a step), and the log is copied
    // into the database only at close, where the copy syncs in order.
    sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = OFF; PRAGMA wal_autocheckpoint = 0;",
                 nullptr, nullptr, nullptr);
    out = db;
    return Opened::Usable;
}

/// The best scores of a damaged file, when its USERS table still reads whole.
std::vector<std::pair<std::string, long long>> salvageScores(const fs::path& path)
{
    std::vector<std::pair<std::string, long long>> scores;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK)
    {
        const Statement select = prepareQuietly(db, "SELECT ID, Value FROM USERS");
        int rc = select ? SQLITE_ROW : SQLITE_ERROR;
        while (select && (rc = sqlite3_step(select.get())) == SQLITE_ROW)
        {
            const auto* id = reinterpret_cast<const char*>(sqlite3_column_text(select.get(), 0));
            scores.emplace_back(id ? id : "", sqlite3_column_int64(select.get(), 1));
        }
        if (rc != SQLITE_DONE)
            scores.clear();
    }
    sqlite3_close(db);
    return scores;
}

std::string timeStamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#if defined(_WIN32)
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    std::array<char, 32> text{};
    std::strftime(text.data(), text.size(), "%Y%m%d-%H%M%S", &local);
    return text.data();
}

/// The moved-aside files beside working, oldest first: "<name>.broken-<time stamp>[-<n>]", the
/// number counting files moved aside within the same second.
std::vector<fs::path> brokenFiles(const fs::path& working)
{
    const std::string prefix = working.filename().string() + ".broken-";
    std::vector<std::pair<std::pair<std::string, long>, fs::path>> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(working.parent_path(), ec))
    {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(prefix) || name.ends_with("-wal") || name.ends_with("-journal") ||
            name.ends_with("-shm"))
            continue;
        const std::string stamp = name.substr(prefix.size(), 15);
        long n = 1;
        if (name.size() > prefix.size() + 16)
            n = std::strtol(name.c_str() + prefix.size() + 16, nullptr, 10);
        found.push_back({{stamp, n}, entry.path()});
    }
    std::sort(found.begin(), found.end());
    std::vector<fs::path> out;
    for (auto& f : found)
        out.push_back(std::move(f.second));
    return out;
}

/// Deletes the oldest moved-aside files beyond the few that are kept.
void pruneBroken(const fs::path& working, const StoreLog& log)
{
    const std::vector<fs::path> broken = brokenFiles(working);
    std::error_code ec;
    for (size_t i = 0; i + BROKEN_KEPT < broken.size(); ++i)
    {
        for (const char* companion : {"", "-wal", "-journal"})
            fs::remove(broken[i].string() + companion, ec);
        log("deleted the oldest moved-aside file " + broken[i].string());
    }
}

/// Renames a broken working file to "<name>.broken-<time stamp>" beside it, with its journal; only the
/// newest few are kept.
bool moveAside(const fs::path& path, const StoreLog& log)
{
    const std::string base = path.string() + ".broken-" + timeStamp();
    fs::path target = base;
    std::error_code ec;
    // Later files of the same second take higher numbers, so the names keep their order.
    long n = 1;
    for (const fs::path& old : brokenFiles(path))
        if (old.string().starts_with(base))
            n = std::max(n, old.string().size() > base.size()
                                ? std::strtol(old.string().c_str() + base.size() + 1, nullptr, 10) + 1
                                : 2L);
    if (n > 1)
        target = base + "-" + std::to_string(n);
    fs::rename(path, target, ec);
    if (ec)
    {
        log("cannot move the unusable " + path.string() + " aside: " + ec.message());
        return false;
    }
    // A journal left beside the fresh copy would be replayed into it.
    std::error_code ignored;
    for (const char* companion : {"-wal", "-journal"})
        if (fs::exists(path.string() + companion, ignored))
            fs::rename(path.string() + companion, target.string() + companion, ignored);
    fs::remove(path.string() + "-shm", ignored);
    log("moved the unusable " + path.string() + " aside to " + target.string());
    pruneBroken(path, log);
    return true;
}

/// Writes data to a temporary file beside target, flushed to disk, and renames it to target.
bool writeWholeFile(const fs::path& target, const std::string& data, const StoreLog& log)
{
    const fs::path temporary = target.string() + ".tmp";
    std::FILE* file = std::fopen(temporary.string().c_str(), "wb");
    if (!file)
    {
        log("cannot create " + temporary.string());
        return false;
    }
    bool written = std::fwrite(data.data(), 1, data.size(), file) == data.size() && std::fflush(file) == 0;
#if defined(__unix__) || defined(__APPLE__)
    written = written && fsync(fileno(file)) == 0;
#endif
    written = std::fclose(file) == 0 && written;
    std::error_code ec;
    if (written)
        fs::rename(temporary, target, ec);
    if (!written || ec)
    {
        log("cannot write " + target.string());
        fs::remove(temporary, ec);
        return false;
    }
    return true;
}

/// Copies source to target byte for byte; false when the source cannot be read, is empty, or the write fails.
bool copyFile(const fs::path& source, const fs::path& target, const StoreLog& log)
{
    std::error_code ec;
    if (!fs::is_regular_file(source, ec))
        return false;
    std::ifstream in(source, std::ios::binary);
    if (!in)
        return false;
    std::string data;
    try
    {
        data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    catch (const std::exception& e)
    {
        // The stream reports a failing read by throwing.
        log("cannot read " + source.string() + ": " + e.what());
        return false;
    }
    if (data.empty() || in.bad())
        return false;
    return writeWholeFile(target, data, log);
}

} // namespace

void StoreLog::operator()(const std::string& message) const
{
    // A failing disk fails every write the same way: each distinct line is said once.
    if (!said_.insert(message).second)
        return;
    if (sink)
        sink("store: " + message);
    else
        Log().write("store: " + message);
}

/// Syncs the write-ahead log to the disk on a thread of its own, so that a commit costs the game's
/// thread only its write to the system: that alone survives a kill of the game, and the sync, a few
/// milliseconds on a phone's flash, makes it survive a power loss too. A sync that fails is counted
/// and said on the game's thread by LocalStore::update().
///   | state        | what the worker does                                        |
///   | idle         | waits for a request                                         |
///   | requested    | opens the log file, syncs it, counts a failure if it fails |
///   | finishing    | ends after the last request; finish() waits for that       |
class LocalStore::DiskSync
{
public:
    explicit DiskSync(std::string walPath)
        : walPath_(std::move(walPath))
    {
    }
    ~DiskSync() { finish(); }
    DiskSync(const DiskSync&) = delete;
    DiskSync& operator=(const DiskSync&) = delete;

    void request()
    {
#if defined(__EMSCRIPTEN__)
        // A browser keeps the files in memory and saves them as a whole: there is nothing to sync.
#else
        std::lock_guard lock(mutex_);
        ++requested_;
        if (!worker_.joinable())
            worker_ = std::thread([this] { run(); });
        wake_.notify_one();
#endif
    }

    /// Starts the worker now (opening the store), so that the first write does not pay for it.
    void start()
    {
#if !defined(__EMSCRIPTEN__)
        std::lock_guard lock(mutex_);
        if (!worker_.joinable())
            worker_ = std::thread([this] { run(); });
#endif
    }

    /// Waits until every requested sync is done and ends the worker.
    void finish()
    {
        {
            std::lock_guard lock(mutex_);
            finishing_ = true;
            wake_.notify_one();
        }
        if (worker_.joinable())
            worker_.join();
    }

    /// The syncs that failed since the last call.
    int takeFailures()
    {
        std::lock_guard lock(mutex_);
        return std::exchange(failures_, 0);
    }

private:
    void run()
    {
        std::unique_lock lock(mutex_);
        while (true)
        {
            wake_.wait(lock, [&] { return done_ < requested_ || finishing_; });
            if (done_ == requested_)
                return;
            // Every commit before this point is in the log: one sync covers all requests so far.
            const uint64_t upTo = requested_;
            lock.unlock();
            const bool synced = syncFile();
            lock.lock();
            done_ = upTo;
            if (!synced)
                ++failures_;
        }
    }

    bool syncFile() const
    {
#if defined(__unix__) || defined(__APPLE__)
        const int fd = ::open(walPath_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return errno == ENOENT; // no log: the database is not in WAL mode and SQLite synced it itself
        const bool ok = ::fsync(fd) == 0;
        ::close(fd);
        return ok;
#else
        return true;
#endif
    }

    const std::string walPath_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread worker_;
    uint64_t requested_ = 0, done_ = 0;
    int failures_ = 0;
    bool finishing_ = false;
};

LocalStore::LocalStore() = default;

LocalStore::~LocalStore()
{
    close();
}

void LocalStore::syncSoon()
{
    if (!sync_)
        sync_ = std::make_unique<DiskSync>(path_ + "-wal");
    sync_->request();
}

void LocalStore::update()
{
    if (!sync_)
        return;
    for (int failures = sync_->takeFailures(); failures > 0; --failures)
    {
        log("the disk refused to keep the last changes of " + path_);
        saveFailed();
    }
}

bool LocalStore::openDB(const std::string& documentsDir, const std::string& resourceDir)
{
    close();
    const fs::path working = fs::path(documentsDir) / DB_NAME;
    const fs::path seed = fs::path(resourceDir) / DB_INIT;
    std::vector<std::pair<std::string, long long>> salvaged;
    auto unavailable = [&]
    {
        log("the game runs without saving: " + working.string() + " cannot be used now and is left as it is");
        return false;
    };
    std::error_code ec;
    if (fs::exists(working, ec) || ec)
    {
        const Opened opened = openUsable(working, db_, busyTimeoutMs, log);
        if (opened == Opened::Unavailable)
            return unavailable();
        if (opened == Opened::Broken)
        {
            salvaged = salvageScores(working);
            if (!moveAside(working, log))
                return unavailable();
        }
    }
    else
    {
        // Journals of a working file that is gone belong to nothing.
        for (const char* companion : {"-wal", "-shm", "-journal"})
            fs::remove(working.string() + companion, ec);
    }
    if (!db_ && copyFile(seed, working, log))
    {
        const Opened opened = openUsable(working, db_, busyTimeoutMs, log);
        if (opened == Opened::Unavailable)
            return unavailable();
        if (opened == Opened::Broken && !moveAside(working, log))
            return unavailable();
    }
    if (!db_)
    {
        log("the seed " + seed.string() + " could not be used; building " + working.string() +
            " from scratch");
        if (createInitDB(working.string()) && openUsable(working, db_, busyTimeoutMs, log) != Opened::Usable)
            db_ = nullptr;
    }
    if (!db_)
        return unavailable();
    path_ = working.string();
    sync_ = std::make_unique<DiskSync>(path_ + "-wal");
    sync_->start();
    // A store from a build that kept no replays gains their table; nothing else in it changes.
    execute(db_, "CREATE TABLE IF NOT EXISTS REPLAYS (\"ID\" VARCHAR(20) PRIMARY KEY, \"Replay\" BLOB)", log);
    if (!salvaged.empty())
    {
        log("carried " + std::to_string(salvaged.size()) + " best scores over from the damaged file");
        for (const auto& [id, score] : salvaged)
            writeScore(id, score, false);
    }
    return true;
}

void LocalStore::close()
{
    if (sync_)
    {
        // The game is ending or leaving the store: a sync that failed now is said in the log only.
        sync_->finish();
        if (sync_->takeFailures() > 0)
            log("the disk refused to keep the last changes of " + path_);
        sync_.reset();
    }
    // The last connection's close copies the log into the database: synced, each step in its order.
    if (db_)
        sqlite3_exec(db_, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
    if (db_ && sqlite3_close(db_) != SQLITE_OK)
        log("cannot close " + path_ + ": " + sqliteError(db_));
    db_ = nullptr;
    path_.clear();
}

void LocalStore::readInfo(InfoArray& info)
{
    if (!db_)
    {
        info = seedInfo();
        return;
    }
    readStoredInfo(db_, info, log);
}

int LocalStore::updateInfo(const InfoArray& info)
{
    if (!db_)
        return 0;
    InfoArray stored;
    if (!readStoredInfo(db_, stored, log))
        return 0;
    std::vector<std::pair<int, int>> changed;
    const std::size_t count = std::min(info.size(), stored.size());
    for (std::size_t k = 1; k < count; ++k)
        if (info[k] != stored[k])
            changed.emplace_back(static_cast<int>(k), info[k]);
    if (changed.empty())
        return 0;

    const Statement update = prepare(db_, "UPDATE INFO SET Value = ?1 WHERE ID = ?2", log);
    if (!update || !execute(db_, "BEGIN", log))
    {
        saveFailed();
        return 0;
    }
    std::vector<std::pair<int, int>> written;
    int rows = 0;
    bool ok = true;
    for (const auto& [key, value] : changed)
    {
        ok = bindInt(db_, update.get(), 1, value, log) && bindInt(db_, update.get(), 2, key, log) &&
             stepDone(db_, update.get(), log);
        sqlite3_reset(update.get());
        sqlite3_clear_bindings(update.get());
        if (!ok)
            break;
        const int changes = sqlite3_changes(db_);
        if (changes > 0)
            written.emplace_back(key, value);
        rows += changes;
    }
    if (!ok || !execute(db_, "COMMIT", log))
    {
        rollback(db_, log);
        saveFailed();
        return 0;
    }
    syncSoon();
    if (onInfoWritten)
        for (const auto& [key, value] : written)
            onInfoWritten(key, value);
    return rows;
}

std::optional<long long> LocalStore::tryReadScore(const std::string& id)
{
    if (!db_)
        return std::nullopt;
    if (auto it = unsaved_.find(idOrUnknown(id)); it != unsaved_.end())
        return it->second;
    const Statement select = prepare(db_, "SELECT Value FROM USERS WHERE ID = ?1", log);
    if (!select || !bindText(db_, select.get(), 1, idOrUnknown(id), log))
        return std::nullopt;
    long long score = 0;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(select.get())) == SQLITE_ROW)
        score = sqlite3_column_int64(select.get(), 0);
    if (rc != SQLITE_DONE)
    {
        log("cannot read the score of " + idOrUnknown(id) + ": " + sqliteError(db_));
        return std::nullopt;
    }
    return score;
}

long long LocalStore::readScore(const std::string& id)
{
    return tryReadScore(id).value_or(0);
}

void LocalStore::updateScoreLocal(const std::string& id, long long score, const std::string& replay)
{
    if (!db_)
        return;
    if (writeScore(id, score, true, replay))
        unsaved_.erase(idOrUnknown(id));
    else
    {
        unsaved_[idOrUnknown(id)] = score;
        saveFailed();
    }
}

void LocalStore::saveFailed() const
{
    if (onSaveFailed)
        onSaveFailed();
}

std::string LocalStore::readReplay(const std::string& id)
{
    if (!db_)
        return {};
    const Statement select = prepare(db_, "SELECT Replay FROM REPLAYS WHERE ID = ?1", log);
    if (!select || !bindText(db_, select.get(), 1, idOrUnknown(id), log))
        return {};
    std::string replay;
    if (sqlite3_step(select.get()) == SQLITE_ROW)
    {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(select.get(), 0));
        replay.assign(bytes ? bytes : "", static_cast<size_t>(sqlite3_column_bytes(select.get(), 0)));
    }
    return replay;
}

bool LocalStore::writeScore(const std::string& id, long long score, bool notify, const std::string& replay)
{
    if (!db_)
        return false;
    const std::string key = idOrUnknown(id);
    if (!execute(db_, "BEGIN IMMEDIATE", log))
        return false;
    const Statement count = prepare(db_, "SELECT COUNT(*) FROM USERS WHERE ID = ?1", log);
    if (!count || !bindText(db_, count.get(), 1, key, log) || sqlite3_step(count.get()) != SQLITE_ROW)
    {
        log("cannot count the scores of " + key + ": " + sqliteError(db_));
        rollback(db_, log);
        return false;
    }
    const bool exists = sqlite3_column_int64(count.get(), 0) > 0;
    const Statement write = prepare(db_,
                                    exists ? "UPDATE USERS SET Value = ?2 WHERE ID = ?1"
                                           : "INSERT INTO USERS (ID, Value) VALUES (?1, ?2)",
                                    log);
    const bool written = write && bindText(db_, write.get(), 1, key, log) &&
                         bindInt(db_, write.get(), 2, score, log) && stepDone(db_, write.get(), log) &&
                         writeReplay(key, replay) && execute(db_, "COMMIT", log);
    if (!written)
    {
        rollback(db_, log);
        return false;
    }
    syncSoon();
    if (notify && onScoreWritten)
        onScoreWritten(key, score);
    return true;
}

bool LocalStore::writeReplay(const std::string& key, const std::string& replay)
{
    // Only the best's replay is kept: a best without one leaves none of an older best behind.
    const Statement write =
        prepare(db_,
                replay.empty() ? "DELETE FROM REPLAYS WHERE ID = ?1"
                               : "INSERT OR REPLACE INTO REPLAYS (ID, Replay) VALUES (?1, ?2)",
                log);
    if (!write || !bindText(db_, write.get(), 1, key, log))
        return false;
    if (!replay.empty() && sqlite3_bind_blob(write.get(), 2, replay.data(), static_cast<int>(replay.size()),
                                             SQLITE_TRANSIENT) != SQLITE_OK)
        return false;
    return stepDone(db_, write.get(), log);
}

bool createInitDB(const std::string& path)
{
    const StoreLog log;
    const fs::path temporary = path + ".tmp";
    std::error_code ec;
    fs::remove(temporary, ec);
    fs::remove(temporary.string() + "-journal", ec);

    sqlite3* db = nullptr;
    if (sqlite3_open_v2(temporary.string().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK)
    {
        log("cannot create " + temporary.string() + ": " + sqliteError(db));
        sqlite3_close(db);
        return false;
    }
    // A fixed page size and a rollback journal that is deleted afterwards give the same bytes on every run.
    std::string script = "PRAGMA page_size = 4096;"
                         "PRAGMA journal_mode = DELETE;"
                         "BEGIN;"
                         "CREATE TABLE IF NOT EXISTS INFO (\"ID\" INTEGER, \"Value\" INTEGER);"
                         "CREATE TABLE IF NOT EXISTS USERS (\"ID\" VARCHAR(20), \"Value\" INTEGER);";
    for (int key = 1; key <= INFO_COUNT; ++key)
        script += "INSERT INTO INFO (ID, Value) VALUES (" + std::to_string(key) + ", " +
                  std::to_string(SEED_VALUES[key - 1]) + ");";
    // The working copy runs with a write-ahead log; a seed that says so already stays byte for byte the
    // same when the copy is opened.
    script += "COMMIT;PRAGMA journal_mode = WAL;";
    const bool built = execute(db, script.c_str(), log);
    const bool closed = sqlite3_close(db) == SQLITE_OK;
    if (built && closed)
        fs::rename(temporary, path, ec);
    if (!built || !closed || ec)
    {
        log("cannot build the seed database " + path + (ec ? ": " + ec.message() : ""));
        fs::remove(temporary, ec);
        return false;
    }
    return true;
}

const std::vector<int>& seedInfoValues()
{
    static const std::vector<int> values(SEED_VALUES.begin(), SEED_VALUES.end());
    return values;
}

} // namespace mh
