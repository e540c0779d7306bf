#pragma once
// The local store: settings (table INFO), best scores per player id (table USERS) and the replay of each
// best (table REPLAYS) in the working database "MH.db" of the documents folder, copied from the seed
// "InitBase.db" on the first run.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct sqlite3;

namespace mh
{

inline constexpr const char* DB_NAME = "MH.db";
inline constexpr const char* DB_INIT = "InitBase.db";
/// Number of settings rows (INFO_VERSION 1 .. INFO_LAST_AD 11).
inline constexpr int INFO_COUNT = 11;

/// The settings array, indexed from 1 like the INFO ids (element 0 is unused).
using InfoArray = std::vector<int>;

/// Where the store's messages go ("store: ..." lines); each distinct line is said once.
class StoreLog
{
public:
    void operator()(const std::string& message) const;
    /// Receives the lines; empty: stderr.
    std::function<void(const std::string&)> sink;

private:
    mutable std::set<std::string> said_;
};

class LocalStore
{
public:
    LocalStore();
    ~LocalStore();
    LocalStore(const LocalStore&) = delete;
    LocalStore& operator=(const LocalStore&) = delete;

    /// Opens documentsDir/MH.db, copying resourceDir/InitBase.db there first when it does not exist.
    /// A working file that SQLite reports as not a database or corrupt (or without the store's tables)
    /// is moved aside (renamed with a time stamp; the newest few are kept) after its best scores are
    /// carried into a fresh copy of the seed; a missing seed makes the working database from scratch.
    /// A busy file is waited for; one that is locked, unreadable or failing is left as it is and
    /// false comes back: the game runs on the seed values without saving.
    bool openDB(const std::string& documentsDir, const std::string& resourceDir);
    /// Closes the working database once every write is on the disk; nothing happens when none is open.
    void close();
    /// Delivers, on the game's thread, what the disk worker found since the last call: a write that
    /// the disk refused to sync calls onSaveFailed. The frame loop calls it every step.
    void update();
    bool isOpen() const { return db_ != nullptr; }

    /// Reads every setting, ordered by ID, into info[1..]; info gets INFO_COUNT + 1 elements.
    void readInfo(InfoArray& info);
    /// Writes back, in one batch, every setting whose value differs from the stored one.
    /// Returns the number of rows written.
    int updateInfo(const InfoArray& info);
    /// Best score of a player id ("" means "unknown"), 0 when it has no row, none when it cannot be
    /// read (or no database is open). A best that could not be saved in this run still counts.
    std::optional<long long> tryReadScore(const std::string& id = "");
    /// Best score of a player id ("" means "unknown"), 0 when it has no row or cannot be read.
    long long readScore(const std::string& id = "");
    /// Stores a player's best score with its run's replay ("" for none; only the best's is kept),
    /// inserting the row or replacing its value (no comparison). It is
    /// with the system when the call returns (a kill of the game right after it still finds it) and
    /// a worker syncs it to the disk at once; close() waits for that. A score the disk refuses is kept
    /// in memory for the rest of the run, so later results still compare against it.
    void updateScoreLocal(const std::string& id, long long score, const std::string& replay = {});
    /// The replay kept with a player id's best (table REPLAYS), "" when there is none.
    std::string readReplay(const std::string& id = "");

    /// Observer of every settings row written (for the trace).
    std::function<void(int key, int value)> onInfoWritten;
    /// Observer of every best score stored (for the trace).
    std::function<void(const std::string& id, long long score)> onScoreWritten;
    /// Called on the game's thread after every write (a best score or settings) that the open
    /// database refused, or that the disk refused to sync (from update()): a full disk, a failing one.
    std::function<void()> onSaveFailed;

    /// The path of the open working database.
    const std::string& path() const { return path_; }

    /// The store's messages.
    StoreLog log;
    /// How long a database that another process holds is waited for, ms.
    int busyTimeoutMs = 3000;

private:
    class DiskSync;
    bool writeScore(const std::string& id, long long score, bool notify, const std::string& replay = {});
    bool writeReplay(const std::string& key, const std::string& replay);
    void saveFailed() const;
    /// Asks the worker to sync what was just committed.
    void syncSoon();
    sqlite3* db_ = nullptr;
    std::unique_ptr<DiskSync> sync_;
    std::map<std::string, long long> unsaved_; // best scores of this run the disk refused, by id
    std::string path_;
};

/// Builds a seed database at path (tables INFO and USERS, the eleven INFO rows). Returns false on failure.
/// The file is built beside path and renamed onto it (replacing any file there); its bytes are the same on
/// every run.
bool createInitDB(const std::string& path);
/// The seed values of the eleven settings, in key order.
const std::vector<int>& seedInfoValues();

} // namespace mh
