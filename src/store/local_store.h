#pragma once
// The local store: settings (table INFO) and best scores per player id (table USERS) in the working
// database "MH.db" of the documents folder, copied from the seed "InitBase.db" on the first run.

#include <functional>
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

class LocalStore
{
public:
    LocalStore() = default;
    ~LocalStore();
    LocalStore(const LocalStore&) = delete;
    LocalStore& operator=(const LocalStore&) = delete;

    /// Opens documentsDir/MH.db, copying resourceDir/InitBase.db there first when it does not exist.
    /// A working file that is not a usable database is moved aside (kept, renamed with a time stamp)
    /// and a fresh copy of the seed is used; a missing seed makes the working database from scratch.
    /// Returns false only when no database could be opened at all (the store then reads defaults).
    bool openDB(const std::string& documentsDir, const std::string& resourceDir);
    /// Closes the working database; nothing happens when none is open.
    void close();
    bool isOpen() const { return db_ != nullptr; }

    /// Reads every setting, ordered by ID, into info[1..]; info gets INFO_COUNT + 1 elements.
    void readInfo(InfoArray& info);
    /// Writes back, in one batch, every setting whose value differs from the stored one.
    /// Returns the number of rows written.
    int updateInfo(const InfoArray& info);
    /// Best score of a player id ("" means "unknown"), 0 when it has no row.
    long long readScore(const std::string& id = "");
    /// Stores a player's best score, inserting the row or replacing its value (no comparison).
    void updateScoreLocal(const std::string& id, long long score);

    /// Observer of every settings row written (for the trace).
    std::function<void(int key, int value)> onInfoWritten;
    /// Observer of every best score stored (for the trace).
    std::function<void(const std::string& id, long long score)> onScoreWritten;

    /// The path of the open working database.
    const std::string& path() const { return path_; }

private:
    sqlite3* db_ = nullptr;
    std::string path_;
};

/// Builds a seed database at path (tables INFO and USERS, the eleven INFO rows). Returns false on failure.
/// The file is built beside path and renamed onto it (replacing any file there); its bytes are the same on
/// every run.
bool createInitDB(const std::string& path);
/// The seed values of the eleven settings, in key order.
const std::vector<int>& seedInfoValues();

} // namespace mh
