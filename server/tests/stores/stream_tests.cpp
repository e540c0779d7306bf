// Several servers on one PostgreSQL, each with the boards in its own memory and fed by the store's change
// stream: a change through one server shows on the others, a missed change or a cut stream is read back
// from the store, and three server executables under writes (the stream cut, one of them killed and
// started again) answer correctly throughout, fresh within the bound, and give the stored positions at rest.
#include "protocol/form.h"
#include "boards/rank_key.h"
#include "fixtures/spawn.h"
#include "fixtures/test_server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <nlohmann/json.hpp>
#include <signal.h>

using namespace mh;
using namespace mh::test;
using nlohmann::json;

namespace
{

using Clock = std::chrono::steady_clock;

std::string query(const std::string& id, int type, int world, std::optional<int64_t> score = std::nullopt)
{
    std::string b = "id=" + id + "&type=" + std::to_string(type) + "&world=" + std::to_string(world);
    if (score)
        b += "&score=" + std::to_string(*score);
    return b;
}

// One statement on the store's schema; the first value of its reply.
std::string sql(const ScratchStore& scratch, const std::string& statement)
{
    PGconn* c = PQconnectdb(scratch.conninfo().c_str());
    PGresult* r = PQexec(c, statement.c_str());
    std::string out =
        PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0 ? std::string(PQgetvalue(r, 0, 0)) : "";
    EXPECT_TRUE(PQresultStatus(r) == PGRES_TUPLES_OK || PQresultStatus(r) == PGRES_COMMAND_OK)
        << PQerrorMessage(c);
    PQclear(r);
    PQfinish(c);
    return out;
}

// Ends every connection that carries this store's change stream, as a restart or a network cut would.
int cutStream(const ScratchStore& scratch)
{
    std::string identity = sql(scratch, "SELECT id FROM store_identity");
    return std::atoi(sql(scratch, "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE "
                                  "application_name = 'mirrorhop mh_changes_" +
                                      identity + "'")
                         .c_str());
}

// A change written past the servers, as if its notification had been lost: a new score with the next
// revision and no word on the stream.
void changeSilently(const ScratchStore& scratch, const std::string& id, int64_t score)
{
    int64_t key = makeRankKey(score, scratch.open(1)->nextSeq());
    sql(scratch, "UPDATE players SET score = " + std::to_string(score) + ", rank_key = " + std::to_string(key) +
                     ", rev = nextval('players_rev_seq') WHERE id = '" + id + "'");
}

std::vector<std::string> names(const std::string& reply)
{
    std::vector<std::string> out;
    json rows = json::parse(reply, nullptr, false);
    if (!rows.is_array())
        return {reply};
    for (const auto& r : rows)
        out.push_back(r[1]);
    return out;
}
using Names = std::vector<std::string>;

// The names of the reply once it is the expected one, or of the last reply after two seconds.
Names eventually(RunningServer& s, const std::string& body, const Names& expected)
{
    Names got;
    for (auto until = Clock::now() + std::chrono::seconds(2); Clock::now() < until;)
    {
        got = names(s.post("mh_leaderboardSelectID.php", body));
        if (got == expected)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return got;
}

// The score of the player's own row in a reply, or -1.
int64_t ownScore(const std::string& reply, const std::string& id)
{
    json rows = json::parse(reply, nullptr, false);
    if (rows.is_array())
        for (const auto& r : rows)
            if (r[3] == id)
                return r[2];
    return -1;
}

class SharedStore : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!ScratchStore::postgresAvailable())
            GTEST_SKIP() << "no PostgreSQL reachable (MIRRORHOP_TEST_PG)";
        scratch_ = std::make_unique<ScratchStore>(StoreKind::Postgres);
    }
    // A server with its own connections, as another process has.
    std::unique_ptr<RunningServer> server() { return std::make_unique<RunningServer>(scratch_->open()); }
    std::unique_ptr<ScratchStore> scratch_;
};

TEST_F(SharedStore, ChangesThroughOneServerShowOnTheOther)
{
    seed(*scratch_->open(1), {{"1", 300, 5}, {"2", 200, 5}, {"3", 100, 7}});
    auto a = server(), b = server();
    ASSERT_TRUE(a->service().followsChanges());
    // A country change through A: B shows the player on the new board and not on the old one.
    EXPECT_EQ(a->post("mh_updatePlayerCountry.php", "id=2&player1=p2&country=7&fbID=NULL"), "OK");
    EXPECT_EQ(eventually(*b, query("3", 1, 0), {"p2", "p3"}), (Names{"p2", "p3"}));
    EXPECT_EQ(names(b->post("mh_leaderboardSelectID.php", query("1", 1, 0))), (Names{"p1"}));
    // A raise through B shows on A; B shows it in the reply to the raise itself.
    EXPECT_EQ(names(b->post("mh_leaderboardSelectID.php", query("3", 1, 1, 400))), (Names{"p3", "p1", "p2"}));
    EXPECT_EQ(eventually(*a, query("0", 2, 1), {"p3", "p1", "p2"}), (Names{"p3", "p1", "p2"}));
    // A new account and a new name through A are on B's boards.
    EXPECT_EQ(a->post("createUser.php", "id=4&player1=p4&country=5&fbID=NULL&pwd=0123456789abcdef0123456789abcdef"),
              "OK");
    EXPECT_EQ(eventually(*b, query("4", 1, 0), {"p1", "p4"}), (Names{"p1", "p4"}));
    EXPECT_EQ(a->post("mh_updatePlayerCountry.php", "id=4&player1=Quinn&country=NULL&fbID=NULL"), "OK");
    EXPECT_EQ(eventually(*b, query("4", 1, 0), {"p1", "Quinn"}), (Names{"p1", "Quinn"}));
    // A removal, as --remove-player does it beside running servers: gone from both.
    ASSERT_TRUE(scratch_->open(1)->remove("1", false));
    for (RunningServer* s : {a.get(), b.get()})
    {
        EXPECT_EQ(eventually(*s, query("0", 2, 1), {"p3", "p2", "Quinn"}), (Names{"p3", "p2", "Quinn"}));
        EXPECT_EQ(s->post("mh_leaderboardSelectID.php", query("1", 1, 1)), "e2");
    }
    // The removed id taken again by a new account is a new player on both.
    EXPECT_EQ(b->post("createUser.php", "id=1&player1=Again&country=5&fbID=NULL&pwd=0123456789abcdef0123456789abcdef"),
              "OK");
    EXPECT_EQ(eventually(*a, query("1", 1, 0), {"Quinn", "Again"}), (Names{"Quinn", "Again"}));
}

// A best's proof travels with its change: on the stream to every listening process, in a catch-up read
// and in the row itself.
TEST_F(SharedStore, ChangesCarryTheBestsProof)
{
    seed(*scratch_->open(1), {{"1", 300, 5}, {"2", 200, 5}});
    auto listener = scratch_->open(1);
    auto feed = listener->openChangeFeed();
    ASSERT_TRUE(feed);
    auto writer = scratch_->open(1);
    const int64_t before = listener->changesSince(0, [](const RowChange&) {});
    const int64_t seq = writer->reserveSeq(2);
    writer->raiseScores({ScoreRaise{"1", 400, makeRankKey(400, seq), std::nullopt, BestProof::Replayed},
                         ScoreRaise{"2", 500, makeRankKey(500, seq + 1), std::nullopt, BestProof::Unverified}});
    std::vector<RowChange> streamed;
    for (int i = 0; i < 50 && streamed.size() < 2; ++i)
        ASSERT_TRUE(feed->wait(100, &streamed));
    std::vector<RowChange> read;
    listener->changesSince(before, [&](const RowChange& c) { read.push_back(c); });
    for (const auto* changes : {&streamed, &read})
    {
        ASSERT_EQ(changes->size(), 2u);
        for (const RowChange& c : *changes)
            EXPECT_EQ(c.row.proof, c.row.id == "1" ? BestProof::Replayed : BestProof::Unverified) << c.row.id;
    }
    EXPECT_EQ(listener->find("1")->proof, BestProof::Replayed);
}

// Keys when several servers share the store: a write always asks the store for the account's key; a read
// is answered from the server's own copy unless it sends a key that copy does not hold.
TEST_F(SharedStore, AKeyIssuedThroughOneServerIsTheOnlyOneEveryServerTakesForWrites)
{
    auto a = server(), b = server();
    const std::string pwd = "pwd=0123456789abcdef0123456789abcdef";
    ASSERT_EQ(a->send("createUser.php", "id=7&player1=Kay&country=5&fbID=NULL&" + pwd).body, "OK");
    const Reply first = a->send("loginUser.php", "&player1=Kay&" + pwd);
    const Reply second = b->send("loginUser.php", "&player1=Kay&" + pwd); // signed in elsewhere, through B
    ASSERT_FALSE(first.key.empty());
    ASSERT_FALSE(second.key.empty());
    using H = httplib::Headers;
    const H oldKey{{kAccountKeyHeader, first.key}}, newKey{{kAccountKeyHeader, second.key}};
    struct Case
    {
        const char* what;
        RunningServer* through;
        std::string body;
        H headers;
        int status;
    };
    const Case cases[] = {
        {"a raise with the replaced key, through the server that issued it", a.get(), query("7", 1, 1, 50), oldKey,
         401},
        {"a rename with the replaced key", a.get(), "id=7&player1=Mallory&country=3&fbID=NULL", oldKey, 401},
        {"a read with the replaced key, through the server that replaced it", b.get(), query("7", 1, 1, 0), oldKey,
         401},
        {"a read with no key, on a server that knows the account has one", b.get(), query("7", 1, 1, 0), {}, 401},
        {"a raise with no key", b.get(), query("7", 1, 1, 55), {}, 401},
        {"a read with the new key, through the server whose copy is older", a.get(), query("7", 1, 1, 0), newKey,
         200},
        {"a raise with the new key, through the other server", a.get(), query("7", 1, 1, 60), newKey, 200},
    };
    for (const Case& c : cases)
    {
        const std::string script = c.body.rfind("id=7&player1", 0) == 0 ? "mh_updatePlayerCountry.php"
                                                                         : "mh_leaderboardSelectID.php";
        EXPECT_EQ(c.through->send(script, c.body, c.headers).status, c.status) << c.what;
    }
    // The raise went through A; B hears of it on the stream, which a loaded machine may deliver late.
    int64_t onB = -1;
    for (auto until = Clock::now() + std::chrono::seconds(2); onB != 60 && Clock::now() < until;
         std::this_thread::sleep_for(std::chrono::milliseconds(2)))
        onB = ownScore(b->send("mh_leaderboardSelectID.php", query("7", 1, 1, 0), newKey).body, "7");
    EXPECT_EQ(onB, 60) << "only the owner's raise was taken";
}

// A change the stream never told (or a cut stream) is read from the store: at the next revision that
// shows a gap, and at once when the stream comes back, with no other change to show it.
TEST_F(SharedStore, MissedChangesAreReadFromTheStore)
{
    seed(*scratch_->open(1), {{"1", 300, 5}, {"2", 200, 5}, {"3", 100, 5}});
    auto a = server(), b = server();
    uint64_t catchUps = b->service().streamStats().catchUps;
    changeSilently(*scratch_, "3", 250);
    EXPECT_EQ(names(a->post("mh_leaderboardSelectID.php", query("0", 2, 1))), (Names{"p1", "p2", "p3"}))
        << "nobody told";
    EXPECT_EQ(ownScore(a->post("mh_leaderboardSelectID.php", query("1", 1, 1, 310)), "1"), 310);
    for (RunningServer* s : {a.get(), b.get()})
        EXPECT_EQ(eventually(*s, query("0", 2, 1), {"p1", "p3", "p2"}), (Names{"p1", "p3", "p2"}));
    EXPECT_GT(b->service().streamStats().catchUps, catchUps);

    uint64_t reconnects = b->service().streamStats().reconnects;
    changeSilently(*scratch_, "2", 400);
    EXPECT_GE(cutStream(*scratch_), 2);
    for (RunningServer* s : {a.get(), b.get()})
        EXPECT_EQ(eventually(*s, query("0", 2, 1), {"p2", "p1", "p3"}), (Names{"p2", "p1", "p3"}));
    EXPECT_GT(b->service().streamStats().reconnects, reconnects);
    // And the stream goes on as before.
    EXPECT_EQ(names(b->post("mh_leaderboardSelectID.php", query("3", 1, 1, 500))), (Names{"p3", "p2", "p1"}));
    EXPECT_EQ(eventually(*a, query("0", 2, 1), {"p3", "p2", "p1"}), (Names{"p3", "p2", "p1"}));
}

struct Checked
{
    std::atomic<int> replies{0}, e3{0}, otherFailures{0}, outOfOrder{0}, countedTwice{0}, ownRowMissing{0};
};

// Positions in one reply: scores never rise, names (one per player) never repeat, equal scores share the
// first one's position and every other row's position is its place on the board; the asking player's own
// row is there with at least the score it sent.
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
    std::set<std::string> seen;
    std::optional<int64_t> firstOrdinal;
    bool ownSeen = id == "0";
    bool ordered = true;
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const json& r = rows[i];
        int64_t no = r[0], score = r[2];
        std::string rowId = r[3];
        if (!seen.insert(r[1].get<std::string>()).second)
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

// Competition positions of the stored rows of a board, by name.
std::map<std::string, int64_t> storedPositions(Store& store, int board)
{
    std::map<std::string, int64_t> out;
    auto rows = store.top(board, 1'000'000);
    int64_t rank = 0;
    for (size_t i = 0; i < rows.size(); ++i)
    {
        if (i == 0 || rows[i].score != rows[i - 1].score)
            rank = static_cast<int64_t>(i) + 1;
        out[rows[i].name] = rank;
    }
    return out;
}

// Three server executables on one PostgreSQL under about 10% score updates, with every reply checked as
// it comes; meanwhile the change stream is cut and one server is killed and started again. A prober raises
// one player through each server in turn and times how long the others take to show it.
TEST_F(SharedStore, ThreeExecutablesUnderWritesThroughACutStreamAndARestart)
{
    constexpr int kPlayers = 3000, kCountries = 12;
    // The servers show a change within 10 ms at the 99th percentile (bench/stream-bench.sh measures it beside
    // a load); here, beside everything else a test run does on a busy machine (34 ms seen at load 70), a
    // wider bound still fails a stream that polls every 100 ms, or waits a while to come back after a cut.
    constexpr int64_t kFreshnessP99Ms = 80;
    const std::string probe = "900000";
    std::vector<Seed> players;
    std::mt19937 rng(11);
    for (int i = 1; i <= kPlayers; ++i)
        players.push_back({std::to_string(i), static_cast<int64_t>(rng() % 400), static_cast<int>(rng() % kCountries)});
    players.push_back({probe, 0, 0});
    seed(*scratch_->open(1), players);

    std::array<uint16_t, 3> ports{};
    std::array<pid_t, 3> pids{};
    const std::string logs = (std::filesystem::temp_directory_path() / ("mh_stream_" + std::to_string(getpid()))).string();
    auto start = [&](int i)
    {
        pids[i] = spawnServer({"--postgres", scratch_->conninfo(), "--listen", "127.0.0.1:" + std::to_string(ports[i]),
                               "--threads", "4"},
                              logs + "_" + std::to_string(i) + ".log");
        httplib::Client c("127.0.0.1", ports[i]);
        return waitHealthy(c, 400);
    };
    for (int i = 0; i < 3; ++i)
    {
        ports[i] = freePort();
        ASSERT_TRUE(start(i)) << "server " << i << " did not start; see " << logs << "_" << i << ".log";
    }

    Checked checked;
    std::atomic<bool> stop{false}, thirdDown{false};
    std::atomic<int> unreachable{0}, late{0};
    std::mutex freshMutex;
    std::vector<int64_t> freshness; // microseconds from a raise's reply to its showing on another server
    auto client = [&](int i)
    {
        httplib::Client c("127.0.0.1", ports[i]);
        c.set_connection_timeout(2);
        return c;
    };
    // A transport failure is expected only from the third server while it is down.
    auto post = [&](httplib::Client& c, int server, const std::string& body) -> std::optional<std::string>
    {
        auto res = c.Post("/mh_leaderboardSelectID.php", body, "application/x-www-form-urlencoded");
        if (res)
            return res->body;
        if (server == 2 && thirdDown)
            ++unreachable;
        else
            ++checked.otherFailures;
        return std::nullopt;
    };
    std::vector<std::thread> threads;
    // Whatever ends the test, the clients stop first.
    struct Joiner
    {
        std::atomic<bool>& stop;
        std::vector<std::thread>& threads;
        ~Joiner()
        {
            stop = true;
            for (auto& t : threads)
                if (t.joinable())
                    t.join();
        }
    } joiner{stop, threads};
    for (int t = 0; t < 6; ++t)
        threads.emplace_back(
            [&, t]
            {
                std::mt19937 r(100 + t);
                httplib::Client clients[] = {client(0), client(1), client(2)};
                int64_t raised = 500; // player "1"'s own scores, raised through each server in turn
                for (int n = 0; !stop; ++n)
                {
                    int server = static_cast<int>(t == 0 ? n % 3 : r() % 3);
                    if (server == 2 && thirdDown)
                        server = static_cast<int>(r() % 2);
                    std::string id = std::to_string(1 + r() % kPlayers);
                    std::optional<int64_t> score;
                    if (t == 0)
                    {
                        id = "1";
                        if (n % 4 == 0)
                            score = raised += 1 + r() % 3;
                    }
                    else if (r() % 11 == 0)
                        score = static_cast<int64_t>(r() % 450);
                    else if (r() % 20 == 0)
                        id = "0";
                    int type = 1 + static_cast<int>(r() % 2);
                    auto reply = post(clients[server], server, query(id, type, static_cast<int>(r() % 2), score));
                    // A steady load rather than a flood: the servers are left the time to show their
                    // freshness, not the test's own queueing.
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                    // The own row must show the own raise at once (on the server that took it); other offers
                    // may be lower than the stored best, and reads elsewhere may be a moment behind.
                    if (reply)
                        checkReply(*reply, type == 1 ? id : "0", t == 0 && score ? raised : 0, checked);
                }
            });
    threads.emplace_back(
        [&]
        {
            httplib::Client clients[] = {client(0), client(1), client(2)};
            for (int64_t k = 1; !stop; ++k)
            {
                int writer = static_cast<int>(k % 3);
                if (writer == 2 && thirdDown)
                    continue;
                auto reply = post(clients[writer], writer, query(probe, 1, 1, 1000 + k));
                if (!reply)
                    continue;
                if (ownScore(*reply, probe) != 1000 + k)
                    ++checked.ownRowMissing;
                auto written = Clock::now();
                for (int other = 0; other < 3; ++other)
                {
                    if (other == writer)
                        continue;
                    bool shown = false, reached = true;
                    while (!shown && reached && Clock::now() - written < std::chrono::seconds(2))
                    {
                        if (other == 2 && thirdDown)
                            reached = false;
                        else if (auto r = clients[other].Post("/mh_leaderboardSelectID.php", query(probe, 1, 1),
                                                              "application/x-www-form-urlencoded"))
                            shown = ownScore(r->body, probe) >= 1000 + k;
                        else
                            reached = false;
                    }
                    if (shown)
                    {
                        std::lock_guard lock(freshMutex);
                        freshness.push_back(
                            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - written).count());
                    }
                    else if (reached)
                        ++late;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });

    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    EXPECT_GE(cutStream(*scratch_), 3) << "one stream connection per server";
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    thirdDown = true;
    kill(pids[2], SIGKILL);
    EXPECT_EQ(exitCode(pids[2]), 128 + SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(start(2)) << "the killed server did not start again";
    thirdDown = false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    stop = true;
    for (auto& t : threads)
        t.join();

    EXPECT_GT(checked.replies.load(), 2000);
    EXPECT_EQ(checked.e3.load(), 0);
    EXPECT_EQ(checked.otherFailures.load(), 0);
    EXPECT_EQ(checked.outOfOrder.load(), 0);
    EXPECT_EQ(checked.countedTwice.load(), 0);
    EXPECT_EQ(checked.ownRowMissing.load(), 0);
    EXPECT_EQ(late.load(), 0) << "changes not shown on another server within 2 s";
    ASSERT_GT(freshness.size(), 100u);
    std::sort(freshness.begin(), freshness.end());
    const int64_t p50 = freshness[freshness.size() / 2], p99 = freshness[freshness.size() * 99 / 100];
    std::printf("freshness across servers: %zu changes, p50 %.2f ms, p99 %.2f ms, max %.2f ms; %d requests to the "
                "killed server unanswered\n",
                freshness.size(), p50 / 1000.0, p99 / 1000.0, freshness.back() / 1000.0, unreachable.load());
    EXPECT_LE(p99, kFreshnessP99Ms * 1000);

    // At rest, every position each server gives is the one computed from the stored rows.
    auto store = scratch_->open(1);
    std::map<int, std::map<std::string, int64_t>> expected;
    expected[BoardIndex::kWorld] = storedPositions(*store, BoardIndex::kWorld);
    for (int c = 0; c < kCountries; ++c)
        expected[c] = storedPositions(*store, c);
    auto mismatch = [&]() -> std::string
    {
        for (int i = 1; i <= kPlayers; i += 97)
        {
            std::string id = std::to_string(i);
            auto p = store->find(id);
            for (int s = 0; s < 3; ++s)
            {
                httplib::Client c = client(s);
                for (int world : {0, 1})
                    for (int type : {1, 2})
                    {
                        const auto& positions = expected[world ? BoardIndex::kWorld : p->country];
                        auto res =
                            c.Post("/mh_leaderboardSelectID.php", query(id, type, world), "application/x-www-form-urlencoded");
                        json rows = json::parse(res ? res->body : "", nullptr, false);
                        if (!rows.is_array() || rows.size() != std::min<size_t>(20, positions.size()))
                            return "server " + std::to_string(s) + ": " + (res ? res->body : "no answer");
                        for (const auto& row : rows)
                            if (row[0].get<int64_t>() != positions.at(row[1].get<std::string>()))
                                return "server " + std::to_string(s) + ": " + rows.dump();
                    }
            }
        }
        return "";
    };
    std::string wrong = mismatch();
    for (int tries = 0; !wrong.empty() && tries < 20; ++tries)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        wrong = mismatch();
    }
    EXPECT_EQ(wrong, "");
    for (int i = 0; i < 3; ++i)
    {
        kill(pids[i], SIGTERM);
        EXPECT_EQ(exitCode(pids[i]), 0) << "server " << i;
    }
    if (HasFailure())
        std::printf("the servers' logs: %s_0.log, _1.log, _2.log\n", logs.c_str());
    else
        for (int i = 0; i < 3; ++i)
            std::filesystem::remove(logs + "_" + std::to_string(i) + ".log");
}

} // namespace
