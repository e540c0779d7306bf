#include "store/local_store.h"

#include "platform/log.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <sqlite3.h>

#if defined(__unix__) || defined(__APPLE__)
#include <unistd.h>
#endif

namespace mh
{
namespace
{
namespace fs = std::filesystem;

constexpr std::array<int, INFO_COUNT> SEED_VALUES{1, 0, 1, 1, 0, 0, 1, 0, 0, 0, 0};
constexpr const char* UNKNOWN_ID = "unknown";

void logStore(const std::string& message)
{
    debugLog("store: " + message);
}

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
Statement prepare(sqlite3* db, const char* sql)
{
    Statement statement = prepareQuietly(db, sql);
    if (!statement)
        logStore(std::string("cannot prepare \"") + sql + "\": " + sqliteError(db));
    return statement;
}

bool bindText(sqlite3* db, sqlite3_stmt* statement, int index, const std::string& text)
{
    if (sqlite3_bind_text(statement, index, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT) !=
        SQLITE_OK)
    {
        logStore("cannot bind text: " + sqliteError(db));
        return false;
    }
    return true;
}

bool bindInt(sqlite3* db, sqlite3_stmt* statement, int index, long long value)
{
    if (sqlite3_bind_int64(statement, index, value) != SQLITE_OK)
    {
        logStore("cannot bind integer: " + sqliteError(db));
        return false;
    }
    return true;
}

/// Runs a script of statements without results; logs the error and returns false on failure.
bool execute(sqlite3* db, const char* sql)
{
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
    if (rc != SQLITE_OK)
    {
        logStore(std::string("cannot execute \"") + sql + "\": " + (message ? message : sqliteError(db)));
        sqlite3_free(message);
        return false;
    }
    return true;
}

/// Steps a statement that returns no rows; logs and returns false on failure.
bool stepDone(sqlite3* db, sqlite3_stmt* statement)
{
    if (sqlite3_step(statement) != SQLITE_DONE)
    {
        logStore("statement failed: " + sqliteError(db));
        return false;
    }
    return true;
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
bool readStoredInfo(sqlite3* db, InfoArray& info)
{
    info = seedInfo();
    const Statement select = prepare(db, "SELECT Value FROM INFO ORDER BY ID");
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
        logStore("cannot read the settings: " + sqliteError(db));
        return false;
    }
    if (rows < INFO_COUNT)
        logStore("only " + std::to_string(rows) + " of " + std::to_string(INFO_COUNT) +
                 " settings are stored; the others keep their seed values");
    else if (rows > INFO_COUNT)
        logStore(std::to_string(rows) + " settings rows are stored; those after the first " +
                 std::to_string(INFO_COUNT) + " are ignored");
    return true;
}

/// Opens path read-write and checks that it holds the store's tables; null when it is not usable.
sqlite3* openUsable(const fs::path& path)
{
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.string().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK)
    {
        logStore("cannot open " + path.string() + ": " + sqliteError(db));
        sqlite3_close(db);
        return nullptr;
    }
    for (const char* probe : {"SELECT ID, Value FROM INFO", "SELECT ID, Value FROM USERS"})
    {
        const Statement statement = prepareQuietly(db, probe);
        const int step = statement ? sqlite3_step(statement.get()) : SQLITE_ERROR;
        if (step != SQLITE_ROW && step != SQLITE_DONE)
        {
            logStore(path.string() + " is not a usable store (" + probe + "): " + sqliteError(db));
            sqlite3_close(db);
            return nullptr;
        }
    }
    if (sqlite3_db_readonly(db, "main") == 1)
        logStore(path.string() + " is read-only; changes will not be kept");
    return db;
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

/// Renames an unusable working file to "<name>.broken-<time stamp>" beside it; it is never deleted.
bool moveAside(const fs::path& path)
{
    const std::string base = path.string() + ".broken-" + timeStamp();
    fs::path target = base;
    std::error_code ec;
    for (int n = 2; fs::exists(target, ec) || ec; ++n)
        target = base + "-" + std::to_string(n);
    fs::rename(path, target, ec);
    if (ec)
    {
        logStore("cannot move the unusable " + path.string() + " aside: " + ec.message());
        return false;
    }
    logStore("moved the unusable " + path.string() + " aside to " + target.string());
    return true;
}

/// Writes data to a temporary file beside target, flushed to disk, and renames it to target.
bool writeWholeFile(const fs::path& target, const std::string& data)
{
    const fs::path temporary = target.string() + ".tmp";
    std::FILE* file = std::fopen(temporary.string().c_str(), "wb");
    if (!file)
    {
        logStore("cannot create " + temporary.string());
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
        logStore("cannot write " + target.string());
        fs::remove(temporary, ec);
        return false;
    }
    return true;
}

/// Copies source to target byte for byte; false when the source cannot be read, is empty, or the write fails.
bool copyFile(const fs::path& source, const fs::path& target)
{
    std::ifstream in(source, std::ios::binary);
    if (!in)
        return false;
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (data.empty() || in.bad())
        return false;
    return writeWholeFile(target, data);
}

} // namespace

LocalStore::~LocalStore()
{
    close();
}

bool LocalStore::openDB(const std::string& documentsDir, const std::string& resourceDir)
{
    close();
    const fs::path working = fs::path(documentsDir) / DB_NAME;
    const fs::path seed = fs::path(resourceDir) / DB_INIT;
    std::error_code ec;
    if (fs::exists(working, ec) || ec)
    {
        db_ = openUsable(working);
        if (!db_ && !moveAside(working))
            return false;
    }
    if (!db_ && copyFile(seed, working))
    {
        db_ = openUsable(working);
        if (!db_ && !moveAside(working))
            return false;
    }
    if (!db_)
    {
        logStore("the seed " + seed.string() + " could not be used; building " + working.string() +
                 " from scratch");
        if (createInitDB(working.string()))
            db_ = openUsable(working);
    }
    if (!db_)
    {
        logStore("no database could be opened; the settings keep their seed values");
        return false;
    }
    path_ = working.string();
    return true;
}

void LocalStore::close()
{
    if (db_ && sqlite3_close(db_) != SQLITE_OK)
        logStore("cannot close " + path_ + ": " + sqliteError(db_));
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
    readStoredInfo(db_, info);
}

int LocalStore::updateInfo(const InfoArray& info)
{
    if (!db_)
        return 0;
    InfoArray stored;
    if (!readStoredInfo(db_, stored))
        return 0;
    std::vector<std::pair<int, int>> changed;
    const std::size_t count = std::min(info.size(), stored.size());
    for (std::size_t k = 1; k < count; ++k)
        if (info[k] != stored[k])
            changed.emplace_back(static_cast<int>(k), info[k]);
    if (changed.empty())
        return 0;

    const Statement update = prepare(db_, "UPDATE INFO SET Value = ?1 WHERE ID = ?2");
    if (!update || !execute(db_, "BEGIN"))
        return 0;
    std::vector<std::pair<int, int>> written;
    int rows = 0;
    bool ok = true;
    for (const auto& [key, value] : changed)
    {
        ok = bindInt(db_, update.get(), 1, value) && bindInt(db_, update.get(), 2, key) &&
             stepDone(db_, update.get());
        sqlite3_reset(update.get());
        if (!ok)
            break;
        const int changes = sqlite3_changes(db_);
        if (changes > 0)
            written.emplace_back(key, value);
        rows += changes;
    }
    if (!ok || !execute(db_, "COMMIT"))
    {
        execute(db_, "ROLLBACK");
        return 0;
    }
    if (onInfoWritten)
        for (const auto& [key, value] : written)
            onInfoWritten(key, value);
    return rows;
}

long long LocalStore::readScore(const std::string& id)
{
    if (!db_)
        return 0;
    const Statement select = prepare(db_, "SELECT Value FROM USERS WHERE ID = ?1");
    if (!select || !bindText(db_, select.get(), 1, idOrUnknown(id)))
        return 0;
    long long score = 0;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(select.get())) == SQLITE_ROW)
        score = sqlite3_column_int64(select.get(), 0);
    if (rc != SQLITE_DONE)
        logStore("cannot read the score of " + idOrUnknown(id) + ": " + sqliteError(db_));
    return score;
}

void LocalStore::updateScoreLocal(const std::string& id, long long score)
{
    if (!db_)
        return;
    const std::string key = idOrUnknown(id);
    const Statement count = prepare(db_, "SELECT COUNT(*) FROM USERS WHERE ID = ?1");
    if (!count || !bindText(db_, count.get(), 1, key))
        return;
    if (sqlite3_step(count.get()) != SQLITE_ROW)
    {
        logStore("cannot count the scores of " + key + ": " + sqliteError(db_));
        return;
    }
    const bool exists = sqlite3_column_int64(count.get(), 0) > 0;
    const Statement write = prepare(db_, exists ? "UPDATE USERS SET Value = ?2 WHERE ID = ?1"
                                                : "INSERT INTO USERS (ID, Value) VALUES (?1, ?2)");
    if (write && bindText(db_, write.get(), 1, key) && bindInt(db_, write.get(), 2, score) &&
        stepDone(db_, write.get()) && onScoreWritten)
        onScoreWritten(key, score);
}

bool createInitDB(const std::string& path)
{
    const fs::path temporary = path + ".tmp";
    std::error_code ec;
    fs::remove(temporary, ec);
    fs::remove(temporary.string() + "-journal", ec);

    sqlite3* db = nullptr;
    if (sqlite3_open_v2(temporary.string().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK)
    {
        logStore("cannot create " + temporary.string() + ": " + sqliteError(db));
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
    script += "COMMIT;";
    const bool built = execute(db, script.c_str());
    const bool closed = sqlite3_close(db) == SQLITE_OK;
    if (built && closed)
        fs::rename(temporary, path, ec);
    if (!built || !closed || ec)
    {
        logStore("cannot build the seed database " + path + (ec ? ": " + ec.message() : ""));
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
