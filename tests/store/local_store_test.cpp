#include "platform/log.h"
#include "store/local_store.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace
{
namespace fs = std::filesystem;

const std::vector<int> SEED = {1, 0, 1, 1, 0, 0, 1, 0, 0, 0, 0};

std::string readBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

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
    sqlite3_bind_text(statement, 1, id.c_str(), -1, SQLITE_TRANSIENT);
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
        root_ = fs::temp_directory_path() /
                ("mh_store_" + std::string(test->name()) + "_" + std::to_string(std::random_device{}()));
        fs::create_directories(docs_());
        fs::create_directories(res_());
        mh::setLogSink([this](const std::string& line) { log_.push_back(line); });
    }

    void TearDown() override
    {
        mh::setLogSink({});
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    fs::path docs_() const { return root_ / "docs"; }
    fs::path res_() const { return root_ / "res"; }
    fs::path working() const { return docs_() / mh::DB_NAME; }
    fs::path seed() const { return res_() / mh::DB_INIT; }

    void makeSeed() const { ASSERT_TRUE(mh::createInitDB(seed().string())); }
    bool open(mh::LocalStore& store) const { return store.openDB(docs_().string(), res_().string()); }

    std::vector<fs::path> docsFiles() const
    {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(docs_()))
            files.push_back(entry.path().filename());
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
    EXPECT_EQ(docsFiles(), std::vector<fs::path>{mh::DB_NAME});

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
    const Case cases[] = {
        {"nothing changed writes no row", {}},
        {"info[3] 1 -> 0 writes only row 3", {{3, 0}}},
        {"several keys are written in key order", {{11, 1700000000}, {2, 1}, {8, -5}}},
    };
    makeSeed();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.rule);
        fs::remove(working());
        mh::LocalStore store;
        ASSERT_TRUE(open(store));
        std::vector<std::pair<int, int>> written;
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

    store.updateScoreLocal("unknown", 0);
    EXPECT_EQ(usersRows(working(), "unknown"), 1);
    store.updateScoreLocal("unknown", 900);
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
    std::mt19937 random(42);
    std::string garbage(8192, '\0');
    for (char& byte : garbage)
        byte = static_cast<char>(random());
    const fs::path otherDb = root_ / "other.db";
    {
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
        EXPECT_EQ(readBytes(aside[0]), c.bytes);
    }
}

TEST_F(LocalStoreTest, AMissingSeedStillGivesAWorkingStoreWithTheSeedValues)
{
    mh::LocalStore store;
    ASSERT_TRUE(open(store));
    mh::InfoArray info;
    store.readInfo(info);
    EXPECT_EQ(settingsOf(info), SEED);
    store.updateScoreLocal("", 12);
    EXPECT_EQ(store.readScore(), 12);
    EXPECT_EQ(docsFiles(), std::vector<fs::path>{mh::DB_NAME});
}

TEST_F(LocalStoreTest, AStoreThatIsNotOpenReadsTheSeedValuesAndWritesNothing)
{
    mh::LocalStore store;
    mh::InfoArray info;
    store.readInfo(info);
    EXPECT_EQ(settingsOf(info), SEED);
    info[3] = 0;
    EXPECT_EQ(store.updateInfo(info), 0);
    EXPECT_EQ(store.readScore(), 0);
}

TEST_F(LocalStoreTest, CreateInitDbGivesTheSameBytesOnEveryRun)
{
    const fs::path first = res_() / "first.db";
    const fs::path second = res_() / "second.db";
    ASSERT_TRUE(mh::createInitDB(first.string()));
    ASSERT_TRUE(mh::createInitDB(second.string()));
    ASSERT_TRUE(mh::createInitDB(second.string())) << "building over an existing file replaces it";
    EXPECT_FALSE(readBytes(first).empty());
    EXPECT_EQ(readBytes(first), readBytes(second));
}

} // namespace
