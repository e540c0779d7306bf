/*
 * Checks the local SQLite store on real files: opening from a seed, reading and writing settings
 * and scores, and what happens when the file is damaged, locked or gone. The fixture gives each
 * test its own documents and resource folders, and most tests build a seed there, open a store and
 * then look at the result through the store, the raw bytes or a second connection. Two kinds of
 * trouble are kept apart: a file that is unusable is moved aside and replaced, while one that
 * merely cannot be used now stays where it is. Log lines gathered from the store show what it
 * reported.
 */
#include "platform/core/log.h"
#include "store/local_store.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
namespace fs = std::filesystem;

// The values for keys 1 to 11 in order, so the entry at index 2 belongs to key 3. Tests that
// change a setting pick a value that differs from the one here.
const std::vector<int> SEED = {1, 0, 1, 1, 0, 0, 1, 0, 0, 0, 0};
/// The documents folder while the store is open: the working file and its write-ahead log.
const std::vector<fs::path> OPEN_FILES = {"MH.db", "MH.db-shm", "MH.db-wal"};

std::string readBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is a temporary that truncates the old file and is closed at the end of the statement,
// so the bytes are readable as soon as this returns.
void writeBytes(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Settings are indexed by key from 1, so the element at index 0 carries none and is left out of
// the comparison.
std::vector<int> settingsOf(const mh::InfoArray& info)
{
    return {info.begin() + 1, info.end()};
}

/// Counts the USERS rows of a database file whose ID is exactly id, through a connection of its own.
int usersRows(const fs::path& path, const std::string& id)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM USERS WHERE ID = ?1", -1, &statement, nullptr);
    // The id is bound rather than pasted into the SQL, so ids with quotes are counted as they are.
    sqlite3_bind_text(statement, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    // -1 means the query gave no row, for instance because the table is missing, and so differs
    // from a count of 0.
    const int rows = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int(statement, 0) : -1;
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

/// A documents folder and a resource folder of their own for each test, removed afterwards.
class LocalStoreTest : public testing::Test
{
protected:
    void SetUp() override
    {
        const auto* test = testing::UnitTest::GetInstance()->current_test_info();
        // The test name and a random number keep runs that overlap from sharing a folder.
        root_ = fs::temp_directory_path() /
                ("mh_store_" + std::string(test->name()) + "_" + std::to_string(std::random_device{}()));
        fs::create_directories(docs_());
        fs::create_directories(res_());
    }

    void TearDown() override
    {
        std::error_code ec;
        // With an error code the removal does not throw, so a leftover file cannot fail a test
        // that has passed.
        fs::remove_all(root_, ec);
    }

    fs::path docs_() const { return root_ / "docs"; }
    fs::path res_() const { return root_ / "res"; }
    fs::path working() const { return docs_() / mh::DB_NAME; }
    fs::path seed() const { return res_() / mh::DB_INIT; }

    void makeSeed() const { ASSERT_TRUE(mh::createInitDB(seed().string())); }
    /// Opens the store with its lines going to log_.
    bool open(mh::LocalStore& store)
    {
        // The sink is set before openDB, so the lines written while opening are caught too. It
        // appends to the fixture's log_, which outlives the stores made in the tests.
        store.log.sink = [this](const std::string& line) { log_.push_back(line); };
        return store.openDB(docs_().string(), res_().string());
    }

    std::vector<fs::path> docsFiles() const
    {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(docs_()))
            files.push_back(entry.path().filename());
        // A directory is listed in no particular order, so the names are sorted before they are
        // compared with OPEN_FILES.
        std::sort(files.begin(), files.end());
        return files;
    }

    fs::path root_;
    std::vector<std::string> log_;
};

TEST_F(LocalStoreTest, FirstRunCopiesTheSeedByteForByteAndReadsTheSeedValues)
{
    makeSeed();
    mh::LocalStore store;
    ASSERT_TRUE(open(store));
    EXPECT_EQ(store.path(), working().string());
    EXPECT_EQ(readBytes(working()), readBytes(seed()));
    EXPECT_EQ(docsFiles(), OPEN_FILES);

    mh::InfoArray info;
    store.readInfo(info);
    ASSERT_EQ(info.size(), mh::INFO_COUNT + 1u);
    EXPECT_EQ(settingsOf(info), SEED);
    EXPECT_EQ(mh::seedInfoValues(), SEED);
}

TEST_F(LocalStoreTest, LaterRunsOpenTheExistingFileWithoutOverwritingIt)
{
    makeSeed();
    mh::InfoArray info;
    {
        // The block ends the first store, which closes the file before the second store opens it.
        mh::LocalStore store;
        ASSERT_TRUE(open(store));
        store.readInfo(info);
        info[5] = 7;
        ASSERT_EQ(store.updateInfo(info), 1);
        store.updateScoreLocal("p1", 1234);
    }
    const std::string seedBytes = readBytes(seed());
    mh::LocalStore store;
    ASSERT_TRUE(open(store));
    store.readInfo(info);
    // Key 5 is 0 in the seed, so a 7 can only come from the file of the earlier run.
    EXPECT_EQ(info[5], 7);
    EXPECT_EQ(store.readScore("p1"), 1234);
    EXPECT_EQ(readBytes(seed()), seedBytes);
}

TEST_F(LocalStoreTest, UpdateInfoWritesExactlyTheChangedRowsInOneBatch)
{
    struct Case
    {
        const char* rule;
        std::vector<std::pair<int, int>> changes;
    };
    // The last case lists its changes as 11, 2, 8; the expected writes are the same pairs sorted
    // by key: 2, 8, 11.
    const Case cases[] = {
        {"nothing changed writes no row", {}},
        {"info[3] 1 -> 0 writes only row 3", {{3, 0}}},
        {"several keys are written in key order", {{11, 1700000000}, {2, 1}, {8, -5}}},
    };
    makeSeed();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.rule);
        // Without a working file the next open copies the seed again, so every case starts from
        // the seed values. In the first round there is nothing to remove, which is no error.
        fs::remove(working());
        mh::LocalStore store;
        ASSERT_TRUE(open(store));
        std::vector<std::pair<int, int>> written;
        // Reports each row written, so the test sees which rows were touched and in what order,
        // beyond the count that updateInfo returns.
        store.onInfoWritten = [&](int key, int value) { written.emplace_back(key, value); };
        mh::InfoArray info;
        store.readInfo(info);
        for (const auto& [key, value] : c.changes)
            info[key] = value;
        std::vector<std::pair<int, int>> expected = c.changes;
        std::sort(expected.begin(), expected.end());

        EXPECT_EQ(store.updateInfo(info), static_cast<int>(expected.size()));
        EXPECT_EQ(written, expected);
        mh::InfoArray stored;
        store.readInfo(stored);
        EXPECT_EQ(stored, info);
        EXPECT_EQ(store.updateInfo(info), 0) << "values already stored are not written again";
    }
}

TEST_F(LocalStoreTest, ScoresAreKeptOnePerIdAndAnEmptyIdMeansUnknown)
{
    makeSeed();
    mh::LocalStore store;
    ASSERT_TRUE(open(store));
    EXPECT_EQ(store.readScore("nobody"), 0);
    EXPECT_EQ(store.readScore(), 0);

    // A score of 0 still creates the row, although reading an id without a row gives 0 as well.
    // Only the row count tells them apart.
    store.updateScoreLocal("unknown", 0);
    EXPECT_EQ(usersRows(working(), "unknown"), 1);
    store.updateScoreLocal("unknown", 900);
    // The empty id lands in the row of "unknown": its 900 becomes 35 and no second row appears.
    store.updateScoreLocal("", 35);
    EXPECT_EQ(usersRows(working(), "unknown"), 1);
    EXPECT_EQ(store.readScore(), 35) << "a lower score replaces the stored one; callers compare";
    EXPECT_EQ(store.readScore("unknown"), 35);
    EXPECT_EQ(store.readScore("nobody"), 0);
}

TEST_F(LocalStoreTest, IdsWithQuotesAndSqlRoundTripUnchanged)
{
    const std::string ids[] = {"O'Brien", "say \"hi\"", "x'); DROP TABLE USERS; --", "''"};
    makeSeed();
    mh::LocalStore store;
    ASSERT_TRUE(open(store));
    long long score = 100;
    for (const std::string& id : ids)
        store.updateScoreLocal(id, ++score);
    // The same counter runs again, so the ids must give back 101 to 104 in order. That the later
    // ids still read also shows the third one did not drop the table.
    score = 100;
    for (const std::string& id : ids)
    {
        SCOPED_TRACE(id);
        EXPECT_EQ(store.readScore(id), ++score);
        EXPECT_EQ(usersRows(working(), id), 1);
    }
}

TEST_F(LocalStoreTest, AnUnusableWorkingFileIsKeptAsideAndTheSeedIsUsed)
{
    struct Case
    {
        const char* rule;
        std::string bytes;
    };
    // The fixed start value gives the same 8192 bytes on every run, so a failure can be repeated.
    std::mt19937 random(42);
    std::string garbage(8192, '\0');
    for (char& byte : garbage)
        byte = static_cast<char>(random());
    const fs::path otherDb = root_ / "other.db";
    {
        // A valid database that has one of the needed tables but not the other, so a check of the
        // file format alone would accept it.
        sqlite3* db = nullptr;
        sqlite3_open(otherDb.string().c_str(), &db);
        sqlite3_exec(db, "CREATE TABLE INFO (ID INTEGER, Value INTEGER)", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    const Case cases[] = {
        {"random bytes", garbage},
        {"an empty file", ""},
        {"a database without the table USERS", readBytes(otherDb)},
    };
    makeSeed();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.rule);
        // Also clears the file moved aside by the case before, so exactly one can be expected
        // below.
        fs::remove_all(docs_());
        fs::create_directories(docs_());
        writeBytes(working(), c.bytes);
        log_.clear();

        mh::LocalStore store;
        ASSERT_TRUE(open(store));
        mh::InfoArray info;
        store.readInfo(info);
        EXPECT_EQ(settingsOf(info), SEED);
        EXPECT_EQ(readBytes(working()), readBytes(seed()));
        EXPECT_FALSE(log_.empty());

        std::vector<fs::path> aside;
        for (const fs::path& name : docsFiles())
            if (name.string().starts_with(std::string(mh::DB_NAME) + ".broken-"))
                aside.push_back(docs_() / name);
        ASSERT_EQ(aside.size(), 1u);
        // Moving aside must not alter the old content, even when it is empty, so that nothing a
        // player had is lost.
        EXPECT_EQ(readBytes(aside[0]), c.bytes);
    }
}

TEST_F(LocalStoreTest, AMissingSeedStillGivesAWorkingStoreWithTheSeedValues)
{
    // No seed is made here, so the resource folder is empty and the store has to build the
    // database by itself.
    mh::LocalStore store;
    ASSERT_TRUE(open(store));
    mh::InfoArray info;
    store.readInfo(info);
    EXPECT_EQ(settingsOf(info), SEED);
    store.updateScoreLocal("", 12);
    EXPECT_EQ(store.readScore(), 12);
    EXPECT_EQ(docsFiles(), OPEN_FILES);
}

TEST_F(LocalStoreTest, AStoreThatIsNotOpenReadsTheSeedValuesAndWritesNothing)
{
    mh::LocalStore store;
    mh::InfoArray info;
    store.readInfo(info);
    EXPECT_EQ(settingsOf(info), SEED);
    info[3] = 0;
    // Key 3 differs from the seed, so there is a change to write; 0 shows that a store which is
    // not open drops it.
    EXPECT_EQ(store.updateInfo(info), 0);
    EXPECT_EQ(store.readScore(), 0);
}

TEST_F(LocalStoreTest, CreateInitDbGivesTheSameBytesOnEveryRun)
{
    const fs::path first = res_() / "first.db";
    const fs::path second = res_() / "second.db";
    ASSERT_TRUE(mh::createInitDB(first.string()));
    ASSERT_TRUE(mh::createInitDB(second.string()));
    // The second file is built twice, so a new file and a rebuilt one both have to match the
    // first.
    ASSERT_TRUE(mh::createInitDB(second.string())) << "building over an existing file replaces it";
    EXPECT_FALSE(readBytes(first).empty());
    EXPECT_EQ(readBytes(first), readBytes(second));
}

} // namespace

namespace
{

/// The moved-aside files in the documents folder.
std::vector<fs::path> brokenFiles(const fs::path& docs)
{
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(docs))
    {
        const std::string name = entry.path().filename().string();
        // Its journal, if any, goes along with it.
        if (name.starts_with(std::string(mh::DB_NAME) + ".broken-") && !name.ends_with("-wal"))
            out.push_back(entry.path());
    }
    return out;
}

/// Runs SQL on a database file through a connection of its own.
void runSql(const fs::path& path, const char* sql)
{
    // A store under test may have the same file open. Changing it from here makes trouble that the
    // store did not cause and has to discover by itself.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.string().c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);
}

bool logHas(const std::vector<std::string>& log, const std::string& part)
{
    return std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.find(part) != l.npos; });
}

} // namespace

TEST_F(LocalStoreTest, AFileThatCannotBeUsedForNowIsLeftAloneAndTheGameRunsWithoutSaving)
{
    makeSeed();
    {
        mh::LocalStore store;
        ASSERT_TRUE(open(store));
        // This score has to come back at the end of each case, which proves that the file
        // survived.
        store.updateScoreLocal("", 4321);
    }
    const std::string bytes = readBytes(working());
    struct Case
    {
        const char* rule;
        std::function<void()> before; ///< makes the fault; returns with it in place
        std::function<void()> after;  ///< removes it
    };
    // Shared by both functions of the locked case: the first opens the connection and leaves it
    // holding the lock, the second lets go.
    sqlite3* holder = nullptr;
    const Case cases[] = {
        {"locked by another process for longer than the wait",
         [&]
         {
             // A second connection takes the place of the other process. The locking mode is set
             // before the transaction because, with a write-ahead log, BEGIN EXCLUSIVE alone would
             // still let others read.
             sqlite3_open(working().string().c_str(), &holder);
             sqlite3_exec(holder, "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE", nullptr, nullptr,
                          nullptr);
         },
         [&]
         {
             sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
             sqlite3_close(holder);
         }},
        {"a folder where the file should be (it cannot be opened)",
         [&]
         {
             // The file is renamed, not deleted, so its score can be checked once it is back. A
             // folder under its name cannot be opened as a database.
             fs::rename(working(), root_ / "kept.db");
             fs::create_directory(working());
         },
         [&]
         {
             fs::remove(working());
             fs::rename(root_ / "kept.db", working());
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.rule);
        log_.clear();
        c.before();
        {
            mh::LocalStore store;
            // Keeps the locked case short; the lock is held until after() runs, so waiting longer
            // would not help.
            store.busyTimeoutMs = 100;
            EXPECT_FALSE(open(store));
            mh::InfoArray info;
            store.readInfo(info);
            EXPECT_EQ(settingsOf(info), SEED);
            // No value, not 0: the real score is unknown here, and a 0 would make any new score
            // look like a best.
            EXPECT_EQ(store.tryReadScore(), std::nullopt);
            // Must have no effect. If it were saved, the score read after the trouble has gone
            // would be 1 instead of 4321.
            store.updateScoreLocal("", 1);
            EXPECT_TRUE(logHas(log_, "runs without saving")) << testing::PrintToString(log_);
            EXPECT_TRUE(brokenFiles(docs_()).empty());
        }
        c.after();
        mh::LocalStore store;
        ASSERT_TRUE(open(store));
        EXPECT_EQ(store.readScore(), 4321);
    }
    // Only the first 100 bytes are compared, which are the header of an SQLite file.
    EXPECT_EQ(readBytes(working()).substr(0, 100), bytes.substr(0, 100));
}

TEST_F(LocalStoreTest, ABusyFileIsWaitedForNotMovedAside)
{
    makeSeed();
    {
        mh::LocalStore store;
        ASSERT_TRUE(open(store));
        store.updateScoreLocal("", 55);
    }
    sqlite3* holder = nullptr;
    sqlite3_open(working().string().c_str(), &holder);
    sqlite3_exec(holder, "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
    // Lets go of the lock after 200 ms while the store is opening. The wait is left at its default
    // here, which has to be longer than that.
    std::thread release(
        [&]
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(holder);
        });
    mh::LocalStore store;
    const bool opened = open(store);
    // Joined before the ASSERT, because leaving the test with a running thread would end the whole
    // program. After the join the holder is closed as well.
    release.join();
    ASSERT_TRUE(opened);
    EXPECT_EQ(store.readScore(), 55);
    EXPECT_TRUE(brokenFiles(docs_()).empty());
}

TEST_F(LocalStoreTest, ADamagedFileCarriesItsBestScoresIntoTheFreshCopy)
{
    makeSeed();
    {
        mh::LocalStore store;
        ASSERT_TRUE(open(store));
        store.updateScoreLocal("", 900);
        store.updateScoreLocal("p7", 1200);
    }
    // Page 2 holds the settings table: damaged, while the scores on page 3 still read.
    std::string bytes = readBytes(working());
    ASSERT_GE(bytes.size(), 3u * 4096);
    // Pages are 4096 bytes and numbered from 1, so page 2 is bytes 4096 to 8191. Page 1 and the
    // scores from byte 8192 on stay intact.
    std::fill(bytes.begin() + 4096, bytes.begin() + 2 * 4096, '\x5A');
    writeBytes(working(), bytes);

    mh::LocalStore store;
    ASSERT_TRUE(open(store));
    mh::InfoArray info;
    store.readInfo(info);
    // The settings fall back to the seed because their page is lost, while both scores are carried
    // over.
    EXPECT_EQ(settingsOf(info), SEED);
    EXPECT_EQ(store.readScore(), 900);
    EXPECT_EQ(store.readScore("p7"), 1200);
    ASSERT_EQ(brokenFiles(docs_()).size(), 1u);
    EXPECT_EQ(readBytes(brokenFiles(docs_())[0]), bytes);
}

TEST_F(LocalStoreTest, RepeatedFaultsKeepOnlyTheNewestFewMovedAsideFiles)
{
    makeSeed();
    for (int run = 0; run < 6; ++run)
    {
        // The run number makes the files differ, so the test can tell which ones were kept. Every
        // round overwrites the fresh copy that the round before had put in place.
        writeBytes(working(), "not a database, run " + std::to_string(run) + std::string(600, '!'));
        mh::LocalStore store;
        ASSERT_TRUE(open(store));
    }
    std::vector<fs::path> kept = brokenFiles(docs_());
    ASSERT_EQ(kept.size(), 3u);
    std::vector<std::string> contents;
    // 25 characters cover the 21 up to the run number and four exclamation marks. The contents are
    // sorted because the listing order is not fixed; runs 0 to 2 must be gone.
    for (const fs::path& p : kept)
        contents.push_back(readBytes(p).substr(0, 25));
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(contents, (std::vector<std::string>{"not a database, run 3!!!!", "not a database, run 4!!!!",
                                                  "not a database, run 5!!!!"}));
}

TEST_F(LocalStoreTest, AScoreThatCannotBeReadIsNoneNotZero)
{
    makeSeed();
    mh::LocalStore store;
    ASSERT_TRUE(open(store));
    store.updateScoreLocal("", 300);
    EXPECT_EQ(store.tryReadScore(), 300);
    // An id without a row is a real 0 as long as the table can be read. Once the table is dropped
    // the same call gives no value.
    EXPECT_EQ(store.tryReadScore("nobody"), 0);
    runSql(working(), "DROP TABLE USERS");
    EXPECT_EQ(store.tryReadScore(), std::nullopt);
    EXPECT_EQ(store.tryReadScore("nobody"), std::nullopt);
}

TEST_F(LocalStoreTest, AFaultRepeatedOnEveryWriteIsLoggedOnce)
{
    makeSeed();
    mh::LocalStore store;
    ASSERT_TRUE(open(store));
    // Leaves the rows of keys 1 to 3, so reading finds 3 of 11 settings. The trigger then makes
    // each update of a remaining row fail with a known message.
    runSql(working(),
           "DELETE FROM INFO WHERE ID > 3;"
           "CREATE TRIGGER full BEFORE UPDATE ON INFO BEGIN SELECT RAISE(ABORT, 'disk is full'); END;");
    log_.clear();
    mh::InfoArray info;
    store.readInfo(info);
    for (int i = 0; i < 10; ++i)
    {
        // Runs from 1 to 10 while the stored value stays 0, so each round has a change to write
        // and meets the error again.
        info[2] = i + 1;
        EXPECT_EQ(store.updateInfo(info), 0);
    }
    auto count = [&](const std::string& part)
    {
        return std::count_if(log_.begin(), log_.end(),
                             [&](const std::string& l) { return l.find(part) != l.npos; });
    };
    EXPECT_EQ(count("only 3 of 11 settings"), 1) << testing::PrintToString(log_);
    EXPECT_EQ(count("disk is full"), 1) << testing::PrintToString(log_);
    // SQLite gives this message for a rollback without an open transaction, so 0 shows that the
    // failed writes were ended cleanly.
    EXPECT_EQ(count("cannot rollback"), 0) << testing::PrintToString(log_);
}

TEST_F(LocalStoreTest, ANewBestAndASettingSurviveAKillRightAfterTheyAreWritten)
{
    makeSeed();
    // The process splits before either side has opened a store, since an SQLite connection must
    // not be carried across a fork.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        mh::LocalStore store;
        // The child leaves with _exit and uses no ASSERT; returning from the test would let it run
        // on through the remaining tests as a second copy.
        if (!open(store))
            _exit(3);
        mh::InfoArray info;
        store.readInfo(info);
        info[3] = 0;
        store.updateInfo(info);
        store.updateScoreLocal("", 8765);
        // The kill gives the store no chance to close, so both values must already be on file when
        // their calls return. The exit code 4 is reached only if the signal fails.
        kill(getpid(), SIGKILL);
        _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Ending by the signal is required, so a child that could not open its store, with exit code
    // 3, fails here and not in the checks below.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    mh::LocalStore store;
    ASSERT_TRUE(open(store));
    EXPECT_EQ(store.readScore(), 8765);
    mh::InfoArray info;
    store.readInfo(info);
    EXPECT_EQ(info[3], 0);
}
