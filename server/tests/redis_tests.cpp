// The boards in Redis shared by several servers: the rank key as a sorted-set score, two servers under
// writes checked reply by reply and against the stored rows, changes seen by every server at once, and
// boards rebuilt after Redis lost them.
#include "form.h"
#include "rank_key.h"
#include "redis_boards.h"
#include "test_server.h"

#include <atomic>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <hiredis/hiredis.h>
#include <nlohmann/json.hpp>

using namespace mh;
using namespace mh::test;
using nlohmann::json;

namespace
{

TEST(RedisScore, EveryRankKeyMapsExactlyAndInOrder)
{
    std::vector<int64_t> keys = {0,
                                 1,
                                 (int64_t{1} << 52) - 1,
                                 int64_t{1} << 52,
                                 (int64_t{1} << 62) - 1,
                                 int64_t{1} << 62,
                                 (int64_t{1} << 62) + 1,
                                 std::numeric_limits<int64_t>::max(),
                                 makeRankKey(0, 0),
                                 makeRankKey(0, kSeqMask),
                                 makeRankKey(kScoreCeiling, 0),
                                 makeRankKey(10'000'000, 123'456'789),
                                 makeRankKey(8'388'607, 0),
                                 makeRankKey(8'388'608, 0)};
    std::mt19937_64 rng(7);
    for (int i = 0; i < 20000; ++i)
        keys.push_back(static_cast<int64_t>(rng() >> 1));
    for (int64_t s = 0; s <= 4; ++s) // neighbours across the seams
        for (int64_t d : {-1, 0, 1})
            keys.push_back(std::clamp<int64_t>((s << 61) + d, 0, std::numeric_limits<int64_t>::max()));
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    double previous = -std::numeric_limits<double>::infinity();
    for (int64_t k : keys)
    {
        double d = redisScoreOfKey(k);
        ASSERT_TRUE(std::isfinite(d)) << k;
        ASSERT_GT(d, previous) << k;
        ASSERT_EQ(keyOfRedisScore(d), k);
        // As text, the way Redis reads and writes scores.
        ASSERT_EQ(keyOfRedisScore(std::strtod(redisScoreText(d).c_str(), nullptr)), k);
        previous = d;
    }
}

std::string query(const std::string& id, int type, int world, std::optional<int64_t> score = std::nullopt)
{
    std::string b = "id=" + id + "&type=" + std::to_string(type) + "&world=" + std::to_string(world);
    if (score)
        b += "&score=" + std::to_string(*score);
    return b;
}

// Two servers, each with its own connections to one PostgreSQL and one Redis (as two processes have).
class SharedBoards : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        if (auto why = postgresMissing())
            GTEST_SKIP() << *why;
        if (auto why = redisMissing())
            GTEST_SKIP() << *why;
        redis_ = scratchRedis(GetParam());
        scratch_ = std::make_unique<ScratchStore>(StoreKind::Postgres);
    }
    std::unique_ptr<RunningServer> server()
    {
        ServiceSettings settings;
        settings.redis = std::make_shared<RedisBoards>(*redis_);
        return std::make_unique<RunningServer>(scratch_->open(), settings);
    }
    // A raw command on the Redis of the test (not through the boards), sent on to the node that a cluster
    // names ("MOVED slot host:port").
    void redisCommand(const std::vector<std::string>& args)
    {
        std::string host = redis_->host;
        int port = redis_->port;
        for (int hop = 0; hop < 3; ++hop)
        {
            redisContext* c = redisConnect(host.c_str(), port);
            ASSERT_TRUE(c && !c->err);
            std::vector<const char*> argv;
            std::vector<size_t> lengths;
            for (const auto& a : args)
                argv.push_back(a.c_str()), lengths.push_back(a.size());
            auto* r = static_cast<redisReply*>(
                redisCommandArgv(c, static_cast<int>(argv.size()), argv.data(), lengths.data()));
            std::string error = r && r->type == REDIS_REPLY_ERROR ? std::string(r->str, r->len) : "";
            freeReplyObject(r);
            redisFree(c);
            if (error.rfind("MOVED ", 0) != 0)
            {
                ASSERT_EQ(error, "");
                return;
            }
            std::string to = error.substr(error.rfind(' ') + 1);
            host = to.substr(0, to.rfind(':'));
            port = std::stoi(to.substr(to.rfind(':') + 1));
        }
        FAIL() << "redirected too often";
    }
    std::optional<RedisSettings> redis_;
    std::unique_ptr<ScratchStore> scratch_;
};

struct Checked
{
    std::atomic<int> replies{0}, e3{0}, otherFailures{0}, outOfOrder{0}, countedTwice{0}, ownRowMissing{0};
};

// Positions in one reply: scores never rise, ids never repeat, equal scores share the first one's
// position and every other row's position is its place on the board.
void checkReply(const std::string& reply, const std::string& id, int64_t sent, Checked& c)
{
    ++c.replies;
    if (reply == "e3")
    {
        ++c.e3;
        return;
    }
    json rows = json::parse(reply, nullptr, false);
    if (!rows.is_array())
    {
        ++c.otherFailures;
        return;
    }
    std::set<std::string> ids;
    std::optional<int64_t> firstOrdinal;
    bool ownSeen = id == "0";
    bool ordered = true;
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const json& r = rows[i];
        int64_t no = r[0], score = r[2];
        std::string rowId = r[3];
        if (!ids.insert(r[1].get<std::string>()).second) // names are unique ("p" + id)
            ++c.countedTwice;
        if (id != "0" && rowId == id)
            ownSeen = score >= sent;
        if (i == 0)
            continue;
        int64_t prevNo = rows[i - 1][0], prevScore = rows[i - 1][2];
        if (score > prevScore)
            ordered = false;
        else if (score == prevScore)
            ordered = ordered && no == prevNo;
        else
        {
            if (!firstOrdinal)
                firstOrdinal = no - static_cast<int64_t>(i);
            ordered = ordered && no == *firstOrdinal + static_cast<int64_t>(i) && no > prevNo;
        }
    }
    if (!ordered)
        ++c.outOfOrder;
    if (!ownSeen)
        ++c.ownRowMissing;
}

// Competition positions of the stored rows, board by board.
std::map<std::string, int64_t> storedPositions(Store& store, int board)
{
    std::map<std::string, int64_t> out;
    auto rows = store.top(board, 1'000'000);
    int64_t rank = 0;
    for (size_t i = 0; i < rows.size(); ++i)
    {
        if (i == 0 || rows[i].score != rows[i - 1].score)
            rank = static_cast<int64_t>(i) + 1;
        out[rows[i].id] = rank;
    }
    return out;
}

TEST_P(SharedBoards, TwoServersUnderWritesAgreeWithTheStoredRows)
{
    constexpr int kPlayers = 3000, kCountries = 12;
    std::vector<Seed> players;
    std::mt19937 rng(11);
    for (int i = 1; i <= kPlayers; ++i)
        players.push_back({std::to_string(i), static_cast<int64_t>(rng() % 400), static_cast<int>(rng() % kCountries)});
    seed(*scratch_->open(1), players);
    auto a = server(), b = server();
    RunningServer* servers[] = {a.get(), b.get()};

    // About 10% of the queries raise a score (through either server); one player is raised alternately
    // through both and must show with its latest score every time. Each reply is checked as it comes.
    Checked checked;
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back(
            [&, t]
            {
                std::mt19937 r(100 + t);
                httplib::Client clients[] = {httplib::Client("127.0.0.1", a->port()),
                                             httplib::Client("127.0.0.1", b->port())};
                int64_t raised = 500; // player "1"'s own scores, raised on each turn
                for (int n = 0; !stop; ++n)
                {
                    auto& c = clients[n % 2];
                    std::string id = std::to_string(1 + r() % kPlayers);
                    std::optional<int64_t> score;
                    if (t == 0)
                    {
                        id = "1";
                        if (n % 4 == 0)
                            score = raised += 1 + r() % 3;
                    }
                    else if (r() % 12 == 0)
                        score = static_cast<int64_t>(r() % 450);
                    else if (r() % 20 == 0)
                        id = "0", score.reset();
                    int type = 1 + static_cast<int>(r() % 2);
                    auto res = c.Post("/mh_leaderboardSelectID.php", query(id, type, static_cast<int>(r() % 2), score),
                                      "application/x-www-form-urlencoded");
                    // A lower offer keeps the stored best, so the own row is only checked against a raise
                    // this thread knows to be the highest.
                    checkReply(res ? res->body : "", type == 1 ? id : "0", t == 0 ? raised : 0, checked);
                }
            });
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    stop = true;
    for (auto& t : threads)
        t.join();
    EXPECT_GT(checked.replies.load(), 200);
    EXPECT_EQ(checked.e3.load(), 0);
    EXPECT_EQ(checked.otherFailures.load(), 0);
    EXPECT_EQ(checked.outOfOrder.load(), 0);
    EXPECT_EQ(checked.countedTwice.load(), 0);
    EXPECT_EQ(checked.ownRowMissing.load(), 0);

    // At rest, every position both servers give is the one computed from the stored rows.
    auto store = scratch_->open(1);
    std::map<int, std::map<std::string, int64_t>> expected;
    expected[BoardIndex::kWorld] = storedPositions(*store, BoardIndex::kWorld);
    for (int c = 0; c < kCountries; ++c)
        expected[c] = storedPositions(*store, c);
    int compared = 0;
    for (int i = 1; i <= kPlayers; i += 97)
    {
        std::string id = std::to_string(i);
        auto p = store->find(id);
        for (RunningServer* s : servers)
        {
            httplib::Client client("127.0.0.1", s->port());
            for (int world : {0, 1})
                for (int type : {1, 2})
                {
                    const auto& positions = expected[world ? BoardIndex::kWorld : p->country];
                    auto res = client.Post("/mh_leaderboardSelectID.php", query(id, type, world),
                                           "application/x-www-form-urlencoded");
                    ASSERT_TRUE(res);
                    json rows = json::parse(res->body);
                    ASSERT_EQ(rows.size(), std::min<size_t>(20, positions.size()));
                    for (const auto& row : rows)
                    {
                        // Other players' ids show as "0": they are found by name ("p" + id).
                        std::string rowId = row[1].get<std::string>().substr(1);
                        ASSERT_EQ(row[0].get<int64_t>(), positions.at(rowId)) << rowId << " in " << rows.dump();
                        ++compared;
                    }
                }
        }
    }
    EXPECT_GT(compared, 1000);
}

TEST_P(SharedBoards, ChangesShowOnEveryServerAtOnce)
{
    seed(*scratch_->open(1), {{"1", 300, 5}, {"2", 200, 5}, {"3", 100, 7}});
    auto a = server(), b = server();
    auto ids = [](const std::string& reply)
    {
        std::vector<std::string> out;
        for (const auto& r : json::parse(reply))
            out.push_back(r[1]);
        return out;
    };
    using Names = std::vector<std::string>;
    // A country change through A: B shows the player on the new board and not on the old one.
    EXPECT_EQ(a->post("mh_updatePlayerCountry.php", "id=2&player1=p2&country=7&fbID=NULL"), "OK");
    EXPECT_EQ(ids(b->post("mh_leaderboardSelectID.php", query("3", 1, 0))), (Names{"p2", "p3"}));
    EXPECT_EQ(ids(b->post("mh_leaderboardSelectID.php", query("1", 1, 0))), (Names{"p1"}));
    // A raise through B shows on A.
    EXPECT_EQ(ids(b->post("mh_leaderboardSelectID.php", query("3", 1, 1, 400))), (Names{"p3", "p1", "p2"}));
    EXPECT_EQ(ids(a->post("mh_leaderboardSelectID.php", query("0", 2, 1))), (Names{"p3", "p1", "p2"}));
    // A new account through A is on B's boards.
    EXPECT_EQ(a->post("createUser.php", "id=4&player1=p4&country=5&fbID=NULL&pwd=0123456789abcdef0123456789abcdef"),
              "OK");
    EXPECT_EQ(ids(b->post("mh_leaderboardSelectID.php", query("4", 1, 0))), (Names{"p1", "p4"}));
    // A removal, as --remove-player does it: gone from both at once.
    auto removed = scratch_->open(1)->remove("1");
    ASSERT_TRUE(removed);
    ASSERT_TRUE(RedisBoards(*redis_).drop(*removed));
    for (RunningServer* s : {a.get(), b.get()})
    {
        EXPECT_EQ(ids(s->post("mh_leaderboardSelectID.php", query("0", 2, 1))), (Names{"p3", "p2", "p4"}));
        EXPECT_EQ(s->post("mh_leaderboardSelectID.php", query("1", 1, 1)), "e2");
    }
}

// Positions of windows that start inside a run of equal scores, for scores on both sides of 8,388,607 (where
// the first key of a score crosses from negative to positive sorted-set scores) and at the top and bottom.
TEST_P(SharedBoards, PositionsInsideTiesAtEveryScoreRange)
{
    std::vector<Seed> players;
    int n = 0;
    for (int64_t score : {int64_t{10'000'000}, int64_t{9'500'000}, int64_t{8'388'608}, int64_t{8'388'607},
                          int64_t{8'388'606}, int64_t{1'000}, int64_t{0}})
        for (int i = 0; i < 13; ++i, ++n)
            players.push_back({std::to_string(n + 1), score, n % 2});
    seed(*scratch_->open(1), players);
    auto a = server();
    auto store = scratch_->open(1);
    auto positions = storedPositions(*store, BoardIndex::kWorld);
    for (int id = 1; id <= n; id += 3)
    {
        json rows = json::parse(a->post("mh_leaderboardSelectID.php", query(std::to_string(id), 1, 1)));
        ASSERT_EQ(rows.size(), 20u);
        for (const auto& row : rows)
            EXPECT_EQ(row[0].get<int64_t>(), positions.at(row[1].get<std::string>().substr(1))) << rows.dump();
    }
}

TEST_P(SharedBoards, BoardsLostInRedisAreRebuiltFromTheStore)
{
    seed(*scratch_->open(1), {{"1", 300, 5}, {"2", 200, 5}, {"3", 100, 7}});
    auto a = server();
    const std::string top = R"([[1,"p1",300,"0",null,5],[2,"p2",200,"0",null,5],[3,"p3",100,"0",null,7]])";
    ASSERT_EQ(a->post("mh_leaderboardSelectID.php", query("0", 2, 1)), top);
    // As after a restart of Redis without its files: every key gone. Replies fail ("e3") until the
    // server has noticed and rebuilt the boards, then are as before.
    for (const std::string board : {"w", "5", "7"})
    {
        std::string tag = "{" + redis_->prefix + ":" + board + "}";
        redisCommand({"DEL", tag + ":keys", tag + ":rows", tag + ":ready"});
    }
    // (The keys go one board at a time, so a rebuild may run between two of them and be followed by
    // another: every board is waited for.)
    const std::string country7 = R"([[1,"p3",100,"3",null,7]])";
    std::string reply, reply7;
    for (int i = 0; i < 100 && (reply != top || reply7 != country7); ++i)
    {
        reply = a->post("mh_leaderboardSelectID.php", query("0", 2, 1));
        reply7 = a->post("mh_leaderboardSelectID.php", query("3", 1, 0));
        EXPECT_TRUE(reply == top || reply == "e3") << reply;
        EXPECT_TRUE(reply7 == country7 || reply7 == "e3") << reply7;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(reply, top);
    EXPECT_EQ(reply7, country7);
    // A second server on the same store finds the boards current and does not rebuild them.
    auto b = server();
    EXPECT_EQ(b->service().loadTimes().storeSeconds, 0);
    EXPECT_EQ(b->post("mh_leaderboardSelectID.php", query("0", 2, 1)), top);
}

INSTANTIATE_TEST_SUITE_P(Redis, SharedBoards, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Cluster" : "Single"; });

} // namespace
