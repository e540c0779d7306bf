/*
 * Tests how the score writer groups queued writes into transactions, against a real SQLite file.
 * Each test holds the mutex it shares with the writer while it submits its writes, which makes
 * them one waiting batch, then lets go and spins until every completion callback has counted
 * itself. Only then does it read the outcomes, which the writer leaves in the submitted objects,
 * and compare them with what the store holds.
 */
#include "accounts/account_key.h"
#include "boards/rank_key.h"
#include "stores/score_writer.h"
#include "stores/sqlite/sqlite_store.h"

#include <atomic>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <unistd.h>

using namespace mh;

// A store of players "1".."n", each with 50 points.
static std::unique_ptr<Store> writerStore(const std::string& path, size_t n)
{
    auto store = openSqliteStore(path, 2);
    std::vector<NewPlayer> players(n);
    for (size_t i = 0; i < players.size(); ++i)
    {
        players[i].player.id = std::to_string(i + 1);
        players[i].player.name = players[i].nameKey = "p" + players[i].player.id;
        players[i].player.score = 50;
        // All scores are equal, so the second argument alone tells the players' rank keys apart.
        players[i].player.rankKey = makeRankKey(50, static_cast<int64_t>(i));
    }
    store->bulkInsert(players);
    return store;
}

// Writes that wait while a transaction is under way go into the next one together; of one player's writes in
// a batch the highest is kept, and every write learns the player's final key.
TEST(ScoreWriter, BatchesWaitingWritesAndKeepsEachPlayersHighest)
{
    // The process id in the name keeps test processes that run side by side off each other's
    // files.
    auto path =
        (std::filesystem::temp_directory_path() / ("mh_writer_" + std::to_string(getpid()) + ".db")).string();
    {
        auto store = writerStore(path, 3);
        std::mutex order;
        std::vector<RaiseOutcome> applied;
        // The callback gets the outcomes of what was applied; the test collects those that changed
        // a score to check their keys below.
        ScoreWriter writer(*store, order,
                           [&](const std::vector<ScoreRaise>&, const std::vector<RaiseOutcome>& outcomes)
                           {
                               for (const auto& o : outcomes)
                                   if (o.changed)
                                       applied.push_back(o);
                           });

        struct Case
        {
            std::string id;
            int64_t score;
        };
        // Every stored score is 50. Player 1 offers 70 and 80, so 80 wins; player 2 offers 90 and
        // then 60, so the order of arrival must not matter; player 3's 40 is below the stored
        // score; there is no player 9.
        const std::vector<Case> cases = {{"1", 70}, {"2", 90}, {"1", 80}, {"2", 60}, {"3", 40}, {"9", 99}};
        // Sized once and never grown: the outcomes are read back from these same elements, so they
        // must stay in place until done is called.
        std::vector<ScoreWrite> writes(cases.size());
        std::atomic<int> done{0};
        {
            std::lock_guard hold(order); // the writer cannot start a transaction until all are queued
            for (size_t i = 0; i < cases.size(); ++i)
            {
                writes[i].id = cases[i].id;
                writes[i].score = cases[i].score;
                writes[i].context = &done;
                // The callback captures nothing and reaches the counter through context. The
                // counter is atomic because this thread reads it while callbacks add to it.
                writes[i].done = [](void* c) { ++*static_cast<std::atomic<int>*>(c); };
                writer.submit(writes[i]);
            }
        }
        // The lock is released by now; waiting inside its scope would never end, as the writer
        // needs the mutex to begin.
        while (done.load() < static_cast<int>(cases.size()))
            std::this_thread::yield();
        EXPECT_EQ(writer.commits(), 1u) << "all in one transaction";

        // Pairs of changed and final score, in the order of the cases. The first write offered 70
        // but reports 80, and the fourth offered 60 but reports 90, because each write gets its
        // player's result, not its own.
        const std::vector<std::pair<bool, int64_t>> expected = {{true, 80}, {true, 90},  {true, 80},
                                                                {true, 90}, {false, 50}, {false, 0}};
        for (size_t i = 0; i < cases.size(); ++i)
        {
            EXPECT_FALSE(writes[i].failed);
            EXPECT_EQ(writes[i].outcome.found, cases[i].id != "9") << i;
            EXPECT_EQ(writes[i].outcome.changed, expected[i].first) << i;
            EXPECT_EQ(writes[i].outcome.score, expected[i].second) << i;
        }
        EXPECT_EQ(writes[0].outcome.key, writes[2].outcome.key);
        EXPECT_EQ(store->find("1")->score, 80);
        EXPECT_EQ(store->find("2")->score, 90);
        EXPECT_EQ(store->find("3")->score, 50) << "a lower score never reaches the store";
        // Players 1 and 2 changed, so at least two outcomes must have come through the callback.
        EXPECT_GE(applied.size(), 2u);
        for (const auto& o : applied)
            EXPECT_EQ(scoreOfKey(o.key), o.score);
    }
    // The block above has closed the writer and the store, in that order, before their files go.
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(path + suffix);
}

// A write checked against the account's key is taken only with that key; one of the same player with another
// key waits for the next transaction rather than share the first one's check.
TEST(ScoreWriter, KeyedWritesAreCheckedEachWithItsOwnKey)
{
    auto path =
        (std::filesystem::temp_directory_path() / ("mh_writer_keys_" + std::to_string(getpid()) + ".db")).string();
    {
        auto store = writerStore(path, 2);
        const std::string key = newAccountKey();
        // The store is given the key's hash; the key itself is what a client would send.
        ASSERT_TRUE(store->setKeyHash("1", accountKeyHash(key))); // player 2 has no key yet
        std::mutex order;
        ScoreWriter writer(*store, order, [](const std::vector<ScoreRaise>&, const std::vector<RaiseOutcome>&) {});
        struct Case
        {
            const char* what;
            std::string id;
            int64_t score;
            std::string sent;
            bool taken;
        };
        // The refused scores, 95 and 96, are higher than the owner's 70 and 80, so a check that
        // let either through would show in the stored score.
        const Case cases[] = {
            {"the owner's key", "1", 70, key, true},
            {"another key, in the same batch", "1", 95, newAccountKey(), false},
            {"no key", "1", 96, "", false},
            {"the owner's key again: shares the first one's outcome", "1", 80, key, true},
            {"no key for an account that has none", "2", 60, "", true},
        };
        std::vector<ScoreWrite> writes(std::size(cases));
        std::atomic<int> done{0};
        {
            std::lock_guard hold(order);
            for (size_t i = 0; i < writes.size(); ++i)
            {
                writes[i].id = cases[i].id;
                writes[i].score = cases[i].score;
                writes[i].keyHash = sentKeyHash(cases[i].sent);
                writes[i].context = &done;
                writes[i].done = [](void* c) { ++*static_cast<std::atomic<int>*>(c); };
                writer.submit(writes[i]);
            }
        }
        while (done.load() < static_cast<int>(writes.size()))
            std::this_thread::yield();
        for (size_t i = 0; i < writes.size(); ++i)
        {
            EXPECT_FALSE(writes[i].failed) << cases[i].what;
            // A refused key is an outcome of its own and does not count as a failed write.
            EXPECT_EQ(writes[i].outcome.keyRefused, !cases[i].taken) << cases[i].what;
        }
        // The first write offered 70 and reports 80, because it shares its result with the fourth,
        // sent with the same key.
        EXPECT_EQ(writes[0].outcome.score, 80);
        EXPECT_EQ(store->find("1")->score, 80) << "no refused score reached the store";
        EXPECT_EQ(store->find("2")->score, 60);
    }
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(path + suffix);
}
