/*
 * Tests the SQLite store through real files in the temporary directory. Most checks close a store
 * by leaving its scope and open the path again, so that what they see comes from the file and not
 * from memory. Where the store's own interface cannot produce the state needed, an older table or
 * a damaged page, the test uses the sqlite3 library or plain file writes while no store is open.
 */
#include "accounts/account_key.h"
#include "boards/rank_key.h"
#include "operations/generate.h"
#include "stores/sqlite/sqlite_store.h"

#include <filesystem>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace mh;

// Both modes open the same file and keep what was committed.
TEST(SqliteStore, SynchronousNormalKeepsCommittedScores)
{
    std::string path =
        (std::filesystem::temp_directory_path() / ("mh_sync_" + std::to_string(getpid()) + ".db")).string();
    {
        auto store = openSqliteStore(path, 2, SqliteSync::Normal);
        generatePlayers(*store, 50, 3, 1, 10'000'000);
    }
    // scanKeys calls back once for each stored key, so the count is the number of players that
    // survived the reopening.
    size_t n = 0;
    {
        auto store = openSqliteStore(path, 1, SqliteSync::Full);
        store->scanKeys([&](int, int64_t) { ++n; });
    }
    EXPECT_EQ(n, 50u);
    for (const char* s : {"", "-wal", "-shm"})
        std::filesystem::remove(path + s);
}

// A store written before accounts had keys opens with its players as they were, without keys until they get
// one; a ban then works on it.
TEST(SqliteStore, AStoreFromBeforeKeysKeepsItsPlayers)
{
    std::string path =
        (std::filesystem::temp_directory_path() / ("mh_old_" + std::to_string(getpid()) + ".db")).string();
    {
        // Built by hand: this table has no column for an account key or for a best's proof, so
        // opening it must supply both.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(
                      db,
                      "CREATE TABLE players (id TEXT PRIMARY KEY, name TEXT NOT NULL, name_key TEXT NOT NULL "
                      "UNIQUE, fb_id TEXT UNIQUE, country INTEGER NOT NULL, score INTEGER NOT NULL, "
                      "rank_key INTEGER NOT NULL UNIQUE, pw_hash TEXT);"
                      "INSERT INTO players VALUES ('7', 'Old', 'old', NULL, 5, 500, 1, 'hash');"
                      "INSERT INTO players VALUES ('8', 'Soc', 'soc', '888', 5, 400, 2, 'hash');",
                      nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    // The first opening meets the old table, the second a file that has already been opened once.
    // What the first pass writes, the key "abc" and a replayed raise, is what the second expects
    // to find.
    for (int opening = 0; opening < 2; ++opening)
    {
        auto store = openSqliteStore(path, 1);
        ASSERT_TRUE(store->find("7"));
        EXPECT_EQ(store->find("7")->score, 500);
        EXPECT_EQ(store->credentials("old")->passwordHash, "hash");
        // Player 7 has a NULL fb_id and player 8 has '888', which is what tells the two apart
        // here.
        EXPECT_FALSE(store->credentials("old")->social);
        EXPECT_TRUE(store->credentials("soc")->social);
        EXPECT_EQ(store->keyHash("7"), opening == 0 ? "" : "abc") << "no key until it gets one";
        // An unknown player gives nullopt, unlike a known player without a key, who gives an empty
        // string.
        EXPECT_EQ(store->keyHash("9"), std::nullopt);
        EXPECT_TRUE(store->setKeyHash("7", "abc"));
        // Its bests were the client's word; a re-played raise keeps its proof across openings.
        EXPECT_EQ(store->find("7")->proof, BestProof::Unverified);
        EXPECT_EQ(store->find("8")->proof, opening == 0 ? BestProof::Unverified : BestProof::Replayed);
        // The score is 600 on the first pass and 601 on the second, so each raise beats the stored
        // best.
        store->raiseScores({ScoreRaise{"8", 600 + opening, makeRankKey(600 + opening, 10 + opening),
                                       std::nullopt, BestProof::Replayed}});
    }
    auto store = openSqliteStore(path, 1);
    // Player 8 is gone after this, yet its name stays taken: a new id with the same name is
    // refused.
    ASSERT_TRUE(store->remove("8", true));
    NewPlayer again;
    again.player = {"9", "Soc", "888", 5, 0, 3};
    again.nameKey = "soc";
    EXPECT_EQ(store->create(again), CreateResult::NameTaken);
    // Closes the store before its files are removed.
    store.reset();
    for (const char* s : {"", "-wal", "-shm"})
        std::filesystem::remove(path + s);
}

// The file holds password hashes: it and its log and shared-memory files are its owner's only.
TEST(SqliteStore, FilesAreReadableByTheirOwnerOnly)
{
    std::string path =
        (std::filesystem::temp_directory_path() / ("mh_mode_" + std::to_string(getpid()) + ".db")).string();
    // Under this mask a file created with the usual 0644 would stay readable by others, so 0600
    // has to come from the store. The mask belongs to the whole process, hence the restore below.
    mode_t old = umask(022);
    {
        auto store = openSqliteStore(path, 2);
        generatePlayers(*store, 5, 1, 1, 100);
        // Checked while the store is open, because SQLite normally deletes the log and
        // shared-memory files when the last connection closes.
        for (const char* suffix : {"", "-wal", "-shm"})
        {
            struct stat st{};
            ASSERT_EQ(stat((path + suffix).c_str(), &st), 0) << suffix;
            EXPECT_EQ(st.st_mode & 0777, 0600u) << "mode of the file" << suffix;
        }
    }
    umask(old);
    for (const char* s : {"", "-wal", "-shm"})
        std::filesystem::remove(path + s);
}

// A damaged index page shows at once, not at the first request that reads it.
TEST(SqliteStore, DamagedIndexIsFound)
{
    std::string path =
        (std::filesystem::temp_directory_path() / ("mh_damage_" + std::to_string(getpid()) + ".db")).string();
    {
        auto store = openSqliteStore(path, 1);
        generatePlayers(*store, 3000, 20, 1, 10'000);
        EXPECT_EQ(store->damage(), std::nullopt) << "a sound store";
    }
    int64_t page = 0, pageSize = 0;
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        // Moves all logged pages into the main file and empties the log. Otherwise a newer copy of
        // the page in the log could hide the damage written below.
        sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
        sqlite3_stmt* s = nullptr;
        // The schema table gives the number of the page where the index's tree begins.
        sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_master WHERE name = 'players_country_rank'", -1, &s,
                           nullptr);
        ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
        page = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
        sqlite3_prepare_v2(db, "PRAGMA page_size", -1, &s, nullptr);
        sqlite3_step(s);
        pageSize = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
        sqlite3_close(db);
    }
    {
        // Garbage over the index's root page, past its header.
        FILE* f = std::fopen(path.c_str(), "r+b");
        ASSERT_TRUE(f);
        // SQLite numbers pages from 1. For page 5 of 4096 bytes the write starts at 4 * 4096 + 16
        // = 16400 and covers 4064 bytes, ending 16 short of the next page, so no neighbour is
        // touched.
        std::fseek(f, static_cast<long>((page - 1) * pageSize + 16), SEEK_SET);
        std::vector<char> junk(static_cast<size_t>(pageSize - 32), '\x5a');
        std::fwrite(junk.data(), 1, junk.size(), f);
        std::fclose(f);
    }
    {
        // Opening the damaged file must still succeed; it is damage() that reports the fault.
        auto store = openSqliteStore(path, 1);
        auto found = store->damage();
        EXPECT_TRUE(found.has_value()) << "the index page is damaged";
    }
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(path + suffix);
}
