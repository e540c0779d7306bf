// The game's requests over loopback against a running server, on each store.
#include "accounts/account_key.h"
#include "protocol/form.h"
#include "operations/options.h"
#include "boards/rank_key.h"
#include "accounts/replay_check.h"
#include "stores/store_claim.h"
#include "fixtures/test_server.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace mh;
using namespace mh::test;
using nlohmann::json;

namespace
{

// A body field by field, percent-encoded as the game encodes it.
std::string encode(const std::string& v)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : v)
    {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
            out += static_cast<char>(c);
        else
            out += {'%', hex[c >> 4], hex[c & 15]};
    }
    return out;
}

struct Row
{
    int64_t no;
    std::string id;
    bool operator==(const Row&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Row& r)
{
    return os << "(" << r.no << ", " << r.id << ")";
}

std::vector<Row> rowsOf(const std::string& reply)
{
    json j = json::parse(reply, nullptr, false);
    EXPECT_TRUE(j.is_array()) << reply;
    std::vector<Row> out;
    if (!j.is_array())
        return out;
    for (const auto& r : j)
    {
        EXPECT_EQ(r.size(), 6u) << reply;
        // Only the asking player's row carries its id; the others are told apart by the seeded name "p<id>".
        std::string id = r[3].get<std::string>(), name = r[1].get<std::string>();
        if (id == "0" && name.size() > 1 && name[0] == 'p')
            id = name.substr(1);
        out.push_back({r[0].get<int64_t>(), id});
    }
    return out;
}

std::string board(const std::string& id, int type, int world, std::optional<int64_t> score = std::nullopt)
{
    std::string b = "id=" + id + "&type=" + std::to_string(type) + "&world=" + std::to_string(world);
    if (score)
        b += "&score=" + std::to_string(*score);
    return b;
}

// Rows (no, id) for players "1".."n" with distinct falling scores.
std::vector<Seed> distinct(int n, int country = 5)
{
    std::vector<Seed> s;
    for (int i = 1; i <= n; ++i)
        s.push_back({std::to_string(i), 1000 - i, country});
    return s;
}
std::vector<Row> ranked(int from, int to)
{
    std::vector<Row> r;
    for (int i = from; i <= to; ++i)
        r.push_back({i, std::to_string(i)});
    return r;
}

// A stand-in of the game's verifier, so that these tests need no game: it reads "MHR PLAYER TOTAL SECONDS"
// from its input, waits that long and answers as the game's does; anything else it refuses as not a replay.
class VerifierStandIn
{
public:
    VerifierStandIn()
        : path_(::testing::TempDir() + "/mh-verify-" + std::to_string(::getpid()) + "-" +
                std::to_string(counter_++))
    {
        std::ofstream(path_) << "#!/bin/sh\n"
                                "set -- $(head -c 200)\n"
                                "[ \"$1\" = MHR ] && [ -n \"$3\" ] || { echo 'refused: not a replay'; exit 1; }\n"
                                "[ \"$3\" = cut ] && { echo 'refused: the replay is cut short'; exit 1; }\n"
                                "sleep \"${4:-0}\"\n"
                                "echo \"total $3 after 100 steps\"\necho \"player $2\"\n";
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all);
    }
    ~VerifierStandIn() { std::filesystem::remove(path_); }
    ReplayCheckSettings settings(double seconds = 2) const { return {path_, "", seconds}; }

private:
    static inline int counter_ = 0;
    std::string path_;
};

std::string base64Url(const std::string& bytes)
{
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    uint32_t bits = 0;
    int held = 0;
    for (unsigned char c : bytes)
    {
        bits = (bits << 8) | c;
        held += 8;
        while (held >= 6)
            out += alphabet[(bits >> (held -= 6)) & 63];
    }
    if (held > 0)
        out += alphabet[(bits << (6 - held)) & 63];
    return out;
}

// Each store, with replies built from rows in memory or from the store (on PostgreSQL with rows in
// memory, the server follows the store's change stream).
struct Setup
{
    StoreKind store;
    bool rowsInMemory;
};

class Protocol : public ::testing::TestWithParam<Setup>
{
protected:
    void SetUp() override
    {
        if (GetParam().store == StoreKind::Postgres)
            if (auto why = postgresMissing())
                GTEST_SKIP() << *why;
        scratch_ = std::make_unique<ScratchStore>(GetParam().store);
    }
    void configure(ServiceSettings& settings) const
    {
        settings.rowsInMemory = GetParam().rowsInMemory;
        settings.graphUrl = graph_.url();
    }
    RunningServer& start(const std::vector<Seed>& players = {}, ServiceSettings settings = {},
                         HttpSettings http = testHttp())
    {
        auto store = scratch_->open();
        seed(*store, players);
        configure(settings);
        server_ = std::make_unique<RunningServer>(std::move(store), settings, http);
        return *server_;
    }
    // Stops the server and starts a new one on the same store, as an operator's restart does.
    RunningServer& restart(ServiceSettings settings = {})
    {
        server_.reset();
        configure(settings);
        server_ = std::make_unique<RunningServer>(scratch_->open(), settings);
        return *server_;
    }
    GraphStandIn graph_;
    std::unique_ptr<ScratchStore> scratch_;
    std::unique_ptr<RunningServer> server_;
};

TEST_P(Protocol, AccountsRepliesInOrder)
{
    graph_.user("token-of-fay", "555000111");
    auto& s = start();
    s.socialToken = "token-of-fay";
    struct Step
    {
        const char* what;
        std::string script, body, reply;
    };
    const std::string odd = "A&B=C+D%E \xC3\xA9\xE6\x97\xA5"; // "&", "=", "+", "%" and non-ASCII
    const std::vector<Step> steps = {
        {"create", "createUser.php",
         "id=1001&player1=Bob&country=12&fbID=NULL&pwd=0123456789abcdef0123456789abcdef", "OK"},
        {"taken, other case and a blank", "createUser.php",
         "id=1002&player1=bob+&country=NULL&fbID=NULL&pwd=x", "e2"},
        {"wrong password", "loginUser.php", "&player1=Bob&pwd=ffffffffffffffffffffffffffffffff", "[]"},
        {"unknown name", "loginUser.php", "&player1=Nobody&pwd=0123456789abcdef0123456789abcdef", "[]"},
        {"sign in, any case", "loginUser.php", "&player1=BOB&pwd=0123456789abcdef0123456789abcdef",
         R"([["Bob","1001",12]])"},
        {"odd name", "createUser.php", "id=1003&player1=" + encode(odd) + "&country=NULL&fbID=NULL&pwd=pw",
         "OK"},
        {"odd name signs in", "loginUser.php", "&player1=" + encode(odd) + "&pwd=pw",
         json::array({json::array({odd, "1003", 197})}).dump()},
        {"no Facebook account yet", "checkUser.php", "&id=555000111", "NONE"},
        {"Facebook account", "createUser.php",
         "id=555000111&player1=Fay+Book&country=NULL&fbID=555000111&pwd=555000111", "OK"},
        {"Facebook account found", "checkUser.php", "&id=555000111", "e2555000111"},
        {"country and name", "mh_updatePlayerCountry.php", "id=1001&player1=Bobby&country=40&fbID=NULL",
         "OK"},
        {"renamed", "loginUser.php", "&player1=bobby&pwd=0123456789abcdef0123456789abcdef",
         R"([["Bobby","1001",40]])"},
        {"name of another", "mh_updatePlayerCountry.php", "id=1001&player1=fay+book&country=NULL&fbID=NULL",
         "e2"},
        {"Facebook id of another", "mh_updatePlayerCountry.php",
         "id=1001&player1=Bobby&country=NULL&fbID=555000111", "e2"},
        {"unknown player", "mh_updatePlayerCountry.php", "id=9999&player1=Zed&country=3&fbID=NULL", "e2"},
        {"country out of the table", "mh_updatePlayerCountry.php",
         "id=1001&player1=Bobby&country=198&fbID=NULL", "e1"},
        {"empty name", "createUser.php", "id=1004&player1=+&country=NULL&fbID=NULL&pwd=x", "e1"},
        {"41 characters", "createUser.php",
         "id=1004&player1=" + std::string(41, 'x') + "&country=NULL&fbID=NULL&pwd=x", "e1"},
        {"control character", "createUser.php", "id=1004&player1=a%0Ab&country=NULL&fbID=NULL&pwd=x", "e1"},
        {"broken UTF-8", "createUser.php", "id=1004&player1=%C3&country=NULL&fbID=NULL&pwd=x", "e1"},
        {"id not decimal", "createUser.php", "id=10a&player1=Ann&country=NULL&fbID=NULL&pwd=x", "e1"},
        {"id of 21 digits", "createUser.php",
         "id=123456789012345678901&player1=Ann&country=NULL&fbID=NULL&pwd=x", "e1"},
        {"id taken", "createUser.php", "id=1001&player1=Ann&country=NULL&fbID=NULL&pwd=x", "e1"},
        {"no password", "createUser.php", "id=1005&player1=Ann&country=NULL&fbID=NULL", "e1"},
        {"broken escape", "createUser.php", "id=1005&player1=%zz&country=NULL&fbID=NULL&pwd=x", "e1"},
    };
    for (const auto& st : steps)
        EXPECT_EQ(s.post(st.script, st.body), st.reply) << st.what;
    EXPECT_EQ(s.post("loginUser.php", "&player1=Bobby&pwd=0123456789abcdef0123456789abcdef", nullptr),
              R"([["Bobby","1001",40]])")
        << "a body without a content type";
}

TEST_P(Protocol, LeaderboardFailures)
{
    auto& s = start({{"7", 10}});
    struct Case
    {
        const char* what;
        std::string body, reply;
    };
    const Case cases[] = {
        {"unknown player", board("8", 1, 1), "e2"},   {"type 3", board("7", 3, 1), "e1"},
        {"world 2", board("7", 1, 2), "e1"},          {"no type", "id=7&world=1", "e1"},
        {"id with letters", board("7x", 1, 1), "e1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(s.post("mh_leaderboardSelectID.php", c.body), c.reply) << c.what;
    EXPECT_EQ(s.post("mh_leaderboardSelectID.php", std::string(17 * 1024, 'a')), "e1") << "body over 16 KiB";
    EXPECT_EQ(s.client().Get("/health")->body, "OK");
}

TEST_P(Protocol, EmptyBoards)
{
    auto& s = start();
    EXPECT_EQ(s.post("mh_leaderboardSelectID.php", board("0", 2, 1)), "[]");
    EXPECT_EQ(s.post("mh_leaderboardSelectID.php", board("0", 1, 0)), "[]");
}

TEST_P(Protocol, RowsCarryTheSixColumns)
{
    auto& s = start();
    ASSERT_EQ(s.post("createUser.php", "id=42&player1=Ann&country=3&fbID=NULL&pwd=x"), "OK");
    EXPECT_EQ(s.post("mh_leaderboardSelectID.php", board("42", 1, 1, 1234)),
              R"([[1,"Ann",1234,"42",null,3]])");
}

// Names go into the rows as JSON strings: quotes and backslashes escaped, other text as it is.
TEST_P(Protocol, RowsCarryNamesAsJsonStrings)
{
    auto& s = start();
    const std::vector<std::string> names = {"Ann", "say \"hi\"", "back\\slash", "\xC3\xA9t\xC3\xA9 \xE6\x97\xA5"};
    json expected = json::array();
    for (size_t i = 0; i < names.size(); ++i)
    {
        const std::string id = std::to_string(50 + i);
        ASSERT_EQ(s.post("createUser.php", "id=" + id + "&player1=" + encode(names[i]) + "&country=3&fbID=NULL&pwd=x"),
                  "OK");
        const int64_t score = 1000 - static_cast<int64_t>(i);
        ASSERT_EQ(s.post("mh_leaderboardSelectID.php", board(id, 1, 1, score)).substr(0, 1), "[") << names[i];
        expected.push_back(json::array({i + 1, names[i], score, i == 0 ? id : "0", nullptr, 3}));
    }
    EXPECT_EQ(s.post("mh_leaderboardSelectID.php", board("50", 2, 1)), expected.dump());
}

TEST_P(Protocol, TiesShareAPositionEarliestFirst)
{
    // Reached in this order: 4 and 2 tie on 90, 4 first; 5 and 3 tie on 80.
    auto& s = start({{"1", 100}, {"4", 90}, {"2", 90}, {"5", 80}, {"3", 80}, {"6", 70}});
    std::vector<Row> expected = {{1, "1"}, {2, "4"}, {2, "2"}, {4, "5"}, {4, "3"}, {6, "6"}};
    EXPECT_EQ(rowsOf(s.post("mh_leaderboardSelectID.php", board("0", 2, 1))), expected);
    EXPECT_EQ(rowsOf(s.post("mh_leaderboardSelectID.php", board("3", 1, 1))), expected);
}

TEST_P(Protocol, AroundMeWindow)
{
    auto& s = start(distinct(40));
    struct Case
    {
        const char* what;
        std::string id;
        std::vector<Row> rows;
    };
    const Case cases[] = {
        {"rank 1 sees the top", "1", ranked(1, 20)},
        {"rank 2 sees the top", "2", ranked(1, 20)},
        {"rank 11: ten above, nine below", "11", ranked(1, 20)},
        {"middle", "25", ranked(15, 34)},
        {"near the end", "35", ranked(21, 40)},
        {"last place", "40", ranked(21, 40)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rowsOf(s.post("mh_leaderboardSelectID.php", board(c.id, 1, 1))), c.rows) << c.what;
    EXPECT_EQ(rowsOf(s.post("mh_leaderboardSelectID.php", board("33", 2, 1))), ranked(1, 20)) << "top 20";
}

TEST_P(Protocol, LongRunOfTiedScores)
{
    // 1 leads; 2..41 all tie on 500, reached in id order; 42 trails.
    std::vector<Seed> players = {{"1", 900}};
    for (int i = 2; i <= 41; ++i)
        players.push_back({std::to_string(i), 500});
    players.push_back({"42", 100});
    auto& s = start(players);
    std::vector<Row> expected;
    for (int i = 20; i <= 39; ++i)
        expected.push_back({2, std::to_string(i)});
    EXPECT_EQ(rowsOf(s.post("mh_leaderboardSelectID.php", board("30", 1, 1))), expected);
    expected.clear();
    for (int i = 23; i <= 41; ++i)
        expected.push_back({2, std::to_string(i)});
    expected.push_back({42, "42"});
    EXPECT_EQ(rowsOf(s.post("mh_leaderboardSelectID.php", board("42", 1, 1))), expected);
}

TEST_P(Protocol, CountryBoards)
{
    // Country 7: 2, 4, 6; country 9: 1, 3, 5; country 11: only 100.
    std::vector<Seed> players;
    for (int i = 1; i <= 6; ++i)
        players.push_back({std::to_string(i), 1000 - i, i % 2 ? 9 : 7});
    players.push_back({"100", 1, 11});
    auto& s = start(players);
    struct Case
    {
        const char* what;
        std::string body;
        std::vector<Row> rows;
    };
    const Case cases[] = {
        {"my country around me", board("4", 1, 0), {{1, "2"}, {2, "4"}, {3, "6"}}},
        {"my country's top", board("5", 2, 0), {{1, "1"}, {2, "3"}, {3, "5"}}},
        {"alone in a country", board("100", 1, 0), {{1, "100"}}},
        {"the world",
         board("100", 2, 1),
         {{1, "1"}, {2, "2"}, {3, "3"}, {4, "4"}, {5, "5"}, {6, "6"}, {7, "100"}}},
        {"signed out: the world's top whatever asked",
         board("0", 1, 0),
         {{1, "1"}, {2, "2"}, {3, "3"}, {4, "4"}, {5, "5"}, {6, "6"}, {7, "100"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rowsOf(s.post("mh_leaderboardSelectID.php", c.body)), c.rows) << c.what;

    ASSERT_EQ(s.post("mh_updatePlayerCountry.php", "id=100&player1=&country=7&fbID=NULL"), "OK");
    EXPECT_EQ(rowsOf(s.post("mh_leaderboardSelectID.php", board("100", 1, 0))),
              (std::vector<Row>{{1, "2"}, {2, "4"}, {3, "6"}, {4, "100"}}))
        << "moved to country 7";
    EXPECT_EQ(rowsOf(s.post("mh_leaderboardSelectID.php", board("0", 2, 0))).size(), 7u);
}

// An update that leaves a field out changes only the fields it gives, whoever updated before it, and the
// board shows what the store holds, before and after a restart.
TEST_P(Protocol, UpdateWithoutCountryKeepsThePlayersOwn)
{
    auto& s = start();
    ASSERT_EQ(s.post("createUser.php", "id=1&player1=Ann&country=5&fbID=NULL&pwd=a"), "OK");
    ASSERT_EQ(s.post("createUser.php", "id=2&player1=Ben&country=7&fbID=NULL&pwd=b"), "OK");
    ASSERT_EQ(s.post("mh_updatePlayerCountry.php", "id=1&player1=Ann&country=42&fbID=NULL"), "OK");
    ASSERT_EQ(s.post("mh_updatePlayerCountry.php", "id=2&player1=Benny&country=NULL&fbID=NULL"), "OK");
    auto countryOf = [&](RunningServer& server, const std::string& id)
    {
        json rows = json::parse(server.post("mh_leaderboardSelectID.php", board(id, 1, 1)), nullptr, false);
        for (const auto& row : rows.is_array() ? rows : json::array())
            if (row[3] == id)
                return row[5].get<int>();
        return -1;
    };
    EXPECT_EQ(countryOf(s, "2"), 7) << "running";
    EXPECT_EQ(countryOf(s, "1"), 42);
    EXPECT_EQ(scratch_->open(1)->find("2")->country, 7) << "in the store";
    auto& again = restart();
    EXPECT_EQ(countryOf(again, "2"), 7) << "after a restart";
    EXPECT_EQ(countryOf(again, "1"), 42) << "after a restart";
}

TEST_P(Protocol, BestScoreKeepsTheMaximum)
{
    auto& s = start({{"1", 300}, {"2", 200}, {"3", 100}});
    struct Case
    {
        const char* what;
        std::string score;
        std::vector<Row> rows;
    };
    const Case cases[] = {
        {"not better: ignored", "150", {{1, "1"}, {2, "2"}, {3, "3"}}},
        {"better: moves up", "250", {{1, "1"}, {2, "3"}, {3, "2"}}},
        {"tie with the leader ranks behind, reached later", "300", {{1, "1"}, {1, "3"}, {3, "2"}}},
        {"lower again: kept", "5", {{1, "1"}, {1, "3"}, {3, "2"}}},
        {"above the ceiling: ignored", "10000001", {{1, "1"}, {1, "3"}, {3, "2"}}},
        {"negative: ignored", "-1", {{1, "1"}, {1, "3"}, {3, "2"}}},
        {"not whole: ignored", "400.5", {{1, "1"}, {1, "3"}, {3, "2"}}},
        {"the ceiling itself", "10000000", {{1, "3"}, {2, "1"}, {3, "2"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rowsOf(s.post("mh_leaderboardSelectID.php", "id=3&type=2&world=1&score=" + c.score)),
                  c.rows)
            << c.what;
}

// A new best with its replay: stored, and marked re-played, only when the verifier re-plays it to exactly
// that total as the sender's own run; every other best is refused under the requirement (the reply is the
// board as it stands) and stored as the client's word without it. The replay travels in a header of up to
// 8 KiB, which the front hands over whole beside the game's other headers.
TEST_P(Protocol, NewBestsAreStoredOnlyWhenTheirReplayReplaysToThem)
{
    VerifierStandIn verifier;
    // The stand-in's replay of a run of `player` with `total`, taking `seconds`.
    const auto run = [](const std::string& player, int64_t total, int seconds = 0)
    { return base64Url("MHR " + player + " " + std::to_string(total) + " " + std::to_string(seconds) + " "); };
    const auto padded = [](std::string header, size_t length)
    {
        header.resize(length, 'A');
        return header;
    };
    using Header = std::function<std::optional<std::string>(int64_t sent)>;
    struct Case
    {
        const char* what;
        std::string id;
        Header header; // none: sent without one
        bool replays;  // re-plays to the score as the sender's run
    };
    const Case cases[] = {
        {"its own run's total", "1", [&](int64_t t) { return run("1", t); }, true},
        {"the total raised by one", "2", [&](int64_t t) { return run("2", t - 1); }, false},
        {"another player's replay", "3", [&](int64_t t) { return run("1", t); }, false},
        {"no replay", "4", [](int64_t) { return std::nullopt; }, false},
        {"not base64url", "5", [](int64_t t) { return "MHR 5 " + std::to_string(t) + " 0"; }, false},
        {"not a replay", "6", [](int64_t) { return base64Url("hello, world"); }, false},
        {"cut short", "7", [](int64_t) { return base64Url("MHR 7 cut"); }, false},
        {"longer than the limit", "8", [&](int64_t t) { return padded(run("8", t), kReplayHeaderMax + 1); },
         false},
        {"as long as the limit", "9", [&](int64_t t) { return padded(run("9", t), kReplayHeaderMax); }, true},
        {"longer than its time", "10", [&](int64_t t) { return run("10", t, 2); }, false},
    };
    for (bool required : {true, false})
    {
        ServiceSettings settings;
        settings.replays = verifier.settings(0.5);
        settings.requireReplays = required;
        auto& s = required ? start(distinct(12), settings) : restart(settings);
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(c.what) + (required ? ", required" : ", not required"));
            const int64_t before = s.service().store().find(c.id)->score;
            const int64_t sent = required ? 2000 : 3000;
            httplib::Headers headers = {{"X-Account-Key", std::string(64, 'k')}};
            if (auto header = c.header(sent))
                headers.emplace(kReplayHeader, *header);
            const Reply reply = s.send("mh_leaderboardSelectID.php", board(c.id, 1, 1, sent), headers);
            EXPECT_EQ(reply.status, 200);
            const bool stored = c.replays || !required;
            const std::optional<Player> row = s.service().store().find(c.id);
            EXPECT_EQ(row->score, stored ? sent : before);
            EXPECT_EQ(row->proof, c.replays ? BestProof::Replayed : BestProof::Unverified);
            // The normal reply: the board around the player, whose own row shows the best as stored.
            json rows = json::parse(reply.body, nullptr, false);
            ASSERT_TRUE(rows.is_array()) << reply.body;
            bool own = false;
            for (const auto& r : rows)
                if (r[3] == c.id)
                    own = r[2].get<int64_t>() == row->score;
            EXPECT_TRUE(own) << reply.body;
        }
    }
}

// Re-plays are paced per address and per player: a flood of bests from one address holds no more of the
// re-play queue than its share, so that an honest best from another address is still re-played and stored;
// the flood's excess is refused at once (not stored), and so is an address's best beyond its minute's count
// and a player's second best while the first still waits.
TEST_P(Protocol, AFloodOfReplaysFromOneAddressLeavesRoomForOthers)
{
    VerifierStandIn verifier;
    const auto run = [](const std::string& player, int64_t total, int seconds)
    { return base64Url("MHR " + player + " " + std::to_string(total) + " " + std::to_string(seconds) + " "); };
    ServiceSettings settings;
    settings.replays = verifier.settings(5);
    settings.requireReplays = true;
    settings.replayThreads = 1;
    settings.replayQueue = 6;
    settings.replaysAtOncePerAddress = 3;
    settings.replaysPerMinute = 4;
    settings.replaysAtOncePerPlayer = 1;
    auto& s = start(distinct(12), settings);
    // A best of `id` (each re-play taking `seconds`) sent from `from` (a loopback address), in the background.
    const auto best = [&](const char* from, const std::string& id, int64_t total, int seconds)
    {
        return std::async(std::launch::async,
                          [&, from, id, total, seconds]
                          {
                              httplib::Client c("127.0.0.1", s.port());
                              c.set_socket_options(
                                  [from](socket_t sock)
                                  {
                                      sockaddr_in local{};
                                      local.sin_family = AF_INET;
                                      inet_pton(AF_INET, from, &local.sin_addr);
                                      bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof local);
                                  });
                              auto r = c.Post("/mh_leaderboardSelectID.php", {{kReplayHeader, run(id, total, seconds)}},
                                              board(id, 1, 1, total), "application/x-www-form-urlencoded");
                              return r ? r->status : 0;
                          });
    };
    const auto stored = [&](const std::string& id) { return s.service().store().find(id)->score; };
    const auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); };

    std::vector<std::future<int>> flood;
    for (int i = 1; i <= 6; ++i)
        flood.push_back(best("127.0.0.2", std::to_string(i), 2000, 1));
    settle();
    auto honest = best("127.0.0.1", "10", 2000, 0);
    auto first = best("127.0.0.1", "11", 2000, 1);
    settle();
    EXPECT_EQ(best("127.0.0.1", "11", 2001, 0).get(), 200);
    for (auto& f : flood)
        EXPECT_EQ(f.get(), 200);
    EXPECT_EQ(honest.get(), 200);
    EXPECT_EQ(first.get(), 200);
    EXPECT_EQ(stored("10"), 2000) << "the honest best beside the flood";
    EXPECT_EQ(stored("11"), 2000) << "the player's second best while the first waits: refused";
    int floodStored = 0;
    for (int i = 1; i <= 6; ++i)
        floodStored += stored(std::to_string(i)) == 2000;
    EXPECT_EQ(floodStored, 3) << "the flood's address holds three places at once";
    EXPECT_EQ(best("127.0.0.2", "7", 2000, 0).get(), 200);
    EXPECT_EQ(stored("7"), 2000) << "the address's fourth re-play within the minute";
    EXPECT_EQ(best("127.0.0.2", "8", 2000, 0).get(), 200);
    EXPECT_EQ(stored("8"), 1000 - 8) << "its fifth";
}

// A best score is in the store by the time its reply arrives, and the reply already ranks it.
TEST_P(Protocol, AnsweredBestScoreIsInTheStore)
{
    auto& s = start({{"1", 300}, {"2", 200}, {"3", 100}});
    EXPECT_EQ(rowsOf(s.post("mh_leaderboardSelectID.php", board("3", 1, 1, 250))),
              (std::vector<Row>{{1, "1"}, {2, "3"}, {3, "2"}}));
    auto fresh = scratch_->open(1);
    ASSERT_TRUE(fresh->find("3"));
    EXPECT_EQ(fresh->find("3")->score, 250);
    EXPECT_EQ(rowsOf(s.post("mh_leaderboardSelectID.php", board("3", 1, 1, 120))),
              (std::vector<Row>{{1, "1"}, {2, "3"}, {3, "2"}}))
        << "a lower score leaves the stored best";
    EXPECT_EQ(fresh->find("3")->score, 250);
    // A reply that waited for its commit goes out as soon as the commit is done, not when its connection's
    // thread next wakes by itself (up to a second later): ten raises one after another take far less than
    // ten seconds even under a sanitizer on a busy machine.
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 1; i <= 10; ++i)
        s.post("mh_leaderboardSelectID.php", board("2", 1, 1, 300 + i));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));
}

// Many players raising their scores at once (so that the writer batches them): every answer holds the
// player's own best, and afterwards the store and the ranks agree on the maximum of each.
TEST_P(Protocol, ConcurrentRaisesKeepEachMaximum)
{
    const int players = 12, rounds = 6;
    std::vector<Seed> seeds;
    for (int i = 1; i <= players; ++i)
        seeds.push_back({std::to_string(i), 10});
    auto& s = start(seeds);
    std::vector<std::thread> threads;
    for (int t = 0; t < 2 * players; ++t)
        threads.emplace_back(
            [&, t]
            {
                httplib::Client c("127.0.0.1", s.port());
                std::string id = std::to_string(t % players + 1);
                for (int r = 0; r < rounds; ++r)
                {
                    int64_t score = 1000 * (t % players + 1) + 10 * r + t / players;
                    auto res = c.Post("/mh_leaderboardSelectID.php", board(id, 1, 1, score),
                                      "application/x-www-form-urlencoded");
                    json rows = json::parse(res ? res->body : "", nullptr, false);
                    bool seen = false;
                    for (const auto& row : rows.is_array() ? rows : json::array())
                        if (row[3] == id)
                            seen = row[2].get<int64_t>() >= score;
                    if (!seen)
                        ADD_FAILURE() << "player " << id << " sent " << score << ", got "
                                      << (res ? res->body : "nothing");
                }
            });
    for (auto& t : threads)
        t.join();
    auto fresh = scratch_->open(1);
    std::vector<Row> expected;
    for (int i = players; i >= 1; --i)
    {
        EXPECT_EQ(fresh->find(std::to_string(i))->score, 1000 * i + 10 * (rounds - 1) + 1);
        expected.push_back({players - i + 1, std::to_string(i)});
    }
    EXPECT_EQ(rowsOf(s.post("mh_leaderboardSelectID.php", board("1", 1, 1))), expected);
    EXPECT_EQ(s.service().index().boardSize(BoardIndex::kWorld), static_cast<size_t>(players));
}

// After every kind of change the next reply shows the player's row as changed, never as it was before.
TEST_P(Protocol, RepliesNeverShowARowFromBeforeItsChange)
{
    auto& s = start({{"1", 300}, {"2", 200}, {"3", 100}});
    auto own = [&](const std::string& query)
    {
        for (const auto& row : json::parse(s.post("mh_leaderboardSelectID.php", query)))
            if (row[3] == "3")
                return row;
        return json();
    };
    ASSERT_EQ(own(board("3", 1, 1)), json::parse(R"([3,"p3",100,"3",null,5])")) << "read once before changes";
    struct Case
    {
        const char* what;
        std::string script, body;
        std::string query;
        const char* row;
    };
    const Case cases[] = {
        {"a raise", "mh_leaderboardSelectID.php", board("3", 1, 1, 250), board("3", 1, 1),
         R"([2,"p3",250,"3",null,5])"},
        {"a new name", "mh_updatePlayerCountry.php", "id=3&player1=Zed&country=NULL&fbID=NULL",
         board("3", 1, 1), R"([2,"Zed",250,"3",null,5])"},
        {"a Facebook id is refused", "mh_updatePlayerCountry.php", "id=3&player1=&country=NULL&fbID=77",
         board("3", 2, 1), R"([2,"Zed",250,"3",null,5])"},
        {"a new country", "mh_updatePlayerCountry.php", "id=3&player1=&country=9&fbID=NULL", board("3", 1, 0),
         R"([1,"Zed",250,"3",null,9])"},
        {"a raise to the top", "mh_leaderboardSelectID.php", board("3", 1, 1, 400), board("3", 2, 1),
         R"([1,"Zed",400,"3",null,9])"},
    };
    for (const auto& c : cases)
    {
        s.post(c.script, c.body);
        EXPECT_EQ(own(c.query), json::parse(c.row)) << c.what;
    }
}

// The country update proves nothing about its sender: it never binds or moves a Facebook id, never takes
// another player's name, and no reply shows another player's id.
TEST_P(Protocol, UpdatesAndRepliesTrustNoOneElse)
{
    graph_.user("token-of-fay", "555");
    auto& s = start({{"1", 300}, {"2", 200}, {"3", 100}});
    s.socialToken = "token-of-fay";
    ASSERT_EQ(s.post("createUser.php", "id=40&player1=Fay&country=3&fbID=555&pwd=555"), "OK");
    struct Step
    {
        const char* what;
        std::string body, reply;
    };
    const Step steps[] = {
        {"a Facebook id on an account without one", "id=1&player1=p1&country=NULL&fbID=777", "e2"},
        {"another player's Facebook id", "id=1&player1=p1&country=NULL&fbID=555", "e2"},
        {"a different Facebook id on a Facebook account", "id=40&player1=Fay&country=4&fbID=777", "e2"},
        {"the account's own Facebook id, as the game sends it", "id=40&player1=Fay&country=4&fbID=555", "OK"},
        {"another player's name", "id=2&player1=P1&country=NULL&fbID=NULL", "e2"},
        {"a free name", "id=2&player1=p2b&country=NULL&fbID=NULL", "OK"},
    };
    for (const auto& st : steps)
        EXPECT_EQ(s.post("mh_updatePlayerCountry.php", st.body), st.reply) << st.what;
    EXPECT_EQ(s.post("checkUser.php", "&id=555"), "e240");
    graph_.user("token-of-fay", "777");
    EXPECT_EQ(s.post("checkUser.php", "&id=777"), "NONE");
    auto fresh = scratch_->open(1);
    EXPECT_FALSE(fresh->find("1")->fbId);
    EXPECT_EQ(fresh->find("40")->fbId, "555");
    EXPECT_EQ(fresh->find("40")->country, 4);

    auto ids = [&](const std::string& body)
    {
        std::vector<std::string> out;
        for (const auto& row : json::parse(s.post("mh_leaderboardSelectID.php", body)))
            out.push_back(row[3]);
        return out;
    };
    using Ids = std::vector<std::string>;
    EXPECT_EQ(ids(board("2", 2, 1)), (Ids{"0", "2", "0", "0"})) << "top 20, signed in";
    EXPECT_EQ(ids(board("2", 1, 1)), (Ids{"0", "2", "0", "0"})) << "around me";
    EXPECT_EQ(ids(board("0", 2, 1)), (Ids{"0", "0", "0", "0"})) << "signed out";
    EXPECT_EQ(ids(board("40", 1, 0)), (Ids{"40"})) << "alone in a country";
}

// Names stored under an older, ASCII-only key get the key of the current rule at start; two that now are one
// name both stay.
TEST_P(Protocol, StoredNamesGetTheCurrentKeyAtStart)
{
    {
        auto store = scratch_->open(1);
        std::vector<NewPlayer> rows;
        int64_t seq = store->reserveSeq(4);
        const std::pair<const char*, const char*> old[] = {
            {"1", "\xC3\x89mile"}, {"2", "\xC3\xA9mile"}, {"3", "\xEF\xBC\xA1\xEF\xBC\xAE\xEF\xBC\xA1"}, {"4", "Bob"}};
        for (const auto& [id, name] : old)
        {
            NewPlayer n;
            n.player.id = id;
            n.player.name = name;
            std::string key = name; // the old rule: ASCII letters folded
            for (char& c : key)
                if (c >= 'A' && c <= 'Z')
                    c = static_cast<char>(c - 'A' + 'a');
            n.nameKey = key;
            n.player.rankKey = makeRankKey(10, seq++);
            rows.push_back(n);
        }
        store->bulkInsert(rows);
    }
    auto& s = start();
    struct Case
    {
        const char* what;
        std::string body, reply;
    };
    const Case cases[] = {
        {"one of the two Emiles holds the new key", "id=10&player1=%C3%89MILE&country=NULL&fbID=NULL&pwd=x", "e2"},
        {"the fullwidth name holds its plain key", "id=11&player1=ana&country=NULL&fbID=NULL&pwd=x", "e2"},
        {"ASCII names keep theirs", "id=12&player1=bob&country=NULL&fbID=NULL&pwd=x", "e2"},
        {"a new name", "id=13&player1=Zo%C3%A9&country=NULL&fbID=NULL&pwd=x", "OK"},
        {"the same, decomposed", "id=14&player1=Zoe%CC%81&country=NULL&fbID=NULL&pwd=x", "e2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(s.post("createUser.php", c.body), c.reply) << c.what;
    EXPECT_EQ(json::parse(s.post("mh_leaderboardSelectID.php", board("0", 2, 1))).size(), 5u)
        << "both Emiles are still on the board";
}

// Failures lock the account only for the address they come from: the owner, elsewhere, signs in all along;
// an address that fails on many accounts locks itself.
TEST_P(Protocol, SignInLockoutHoldsOnlyTheAddressThatFailed)
{
    ServiceSettings settings;
    settings.lockout.maxPerAddress = 10;
    HttpSettings http = testHttp();
    http.trustForwardedFor = true;
    auto& s = start({}, settings, http);
    auto from = [&](const std::string& address, const std::string& body)
    { return s.send("loginUser.php", body, {{"X-Forwarded-For", address}}).body; };
    ASSERT_EQ(s.post("createUser.php", "id=1&player1=Cat&country=NULL&fbID=NULL&pwd=right"), "OK");
    const std::string owner = "198.51.100.1", attacker = "203.0.113.9", right = R"([["Cat","1",197]])";
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(from(attacker, "&player1=Cat&pwd=wrong"), "[]");
    EXPECT_EQ(from(attacker, "&player1=Cat&pwd=right"), "[]") << "the attacker's address is locked";
    EXPECT_EQ(from(owner, "&player1=Cat&pwd=right"), right) << "the owner is not";
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(from("2001:db8:5:6::" + std::to_string(i + 1), "&player1=Cat&pwd=wrong"), "[]");
    EXPECT_EQ(from("2001:db8:5:6::ff", "&player1=Cat&pwd=right"), "[]") << "an IPv6 network counts as one";
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(from(attacker, "&player1=Nobody" + std::to_string(i) + "&pwd=x"), "[]");
    ASSERT_EQ(s.post("createUser.php", "id=2&player1=Dog&country=NULL&fbID=NULL&pwd=right"), "OK");
    EXPECT_EQ(from(attacker, "&player1=Dog&pwd=right"), "[]") << "failures on ten accounts lock the address";
    EXPECT_EQ(from(owner, "&player1=Dog&pwd=right"), R"([["Dog","2",197]])");
}

// Only the owner writes: a score or an update needs the account's key, a social account answers only to its
// owner's token, and a password never opens a social account. Reads stay open to all.
TEST_P(Protocol, AccountsOnlyTheirOwnerCanUse)
{
    graph_.user("token-of-fay", "555");
    graph_.user("token-of-eve", "666");
    {
        // Stored before accounts had keys: a password and a best score, no key.
        auto store = scratch_->open(1);
        NewPlayer old;
        old.player = {"7", "Old", std::nullopt, 5, 500, makeRankKey(500, store->reserveSeq(1))};
        old.nameKey = "old";
        old.passwordHash = PasswordHasher(1).hash("old pw");
        store->bulkInsert({old});
    }
    auto& s = start();
    const Reply bob = s.send("createUser.php", "id=1&player1=Bob&country=5&fbID=NULL&pwd=bob+pw");
    ASSERT_EQ(bob.body, "OK");
    ASSERT_EQ(bob.key.size(), 64u) << "a new account gets its key";
    const Reply fay = s.send("createUser.php", "id=555&player1=Fay&country=5&fbID=555&pwd=555",
                             {{kSocialTokenHeader, "token-of-fay"}});
    ASSERT_EQ(fay.body, "OK");
    ASSERT_FALSE(fay.key.empty());
    std::string bobKey = bob.key, fayKey = fay.key;
    const Reply relogin = s.send("loginUser.php", "&player1=Bob&pwd=bob+pw");
    ASSERT_EQ(relogin.body, R"([["Bob","1",5]])");
    ASSERT_FALSE(relogin.key.empty());
    ASSERT_NE(relogin.key, bobKey) << "each sign-in gives a new key";
    const std::string oldBobKey = bobKey;
    bobKey = relogin.key;

    using H = httplib::Headers;
    auto key = [](const std::string& k) { return H{{kAccountKeyHeader, k}}; };
    auto token = [](const std::string& t) { return H{{kSocialTokenHeader, t}}; };
    struct Step
    {
        const char* what;
        std::string script, body;
        H headers;
        int status;
        std::string reply; // "[" for any board
        bool givesKey = false;
    };
    const std::string board1 = "mh_leaderboardSelectID.php", update = "mh_updatePlayerCountry.php";
    const Step steps[] = {
        {"a score with only the id", board1, board("1", 1, 1, 9999999), {}, 401, "e2"},
        {"a score with a made-up key", board1, board("1", 1, 1, 9999999), key(std::string(64, 'a')), 401, "e2"},
        {"a score with the key the last sign-in replaced", board1, board("1", 1, 1, 9999999), key(oldBobKey), 401,
         "e2"},
        {"a score with another player's key", board1, board("1", 1, 1, 9999999), key(fayKey), 401, "e2"},
        {"a rename with only the id", update, "id=1&player1=Mallory&country=3&fbID=NULL", {}, 401, "e2"},
        {"the board without a score, with only the id", board1, board("1", 1, 1), {}, 200, "["},
        {"the top 20, signed out", board1, board("0", 2, 1), {}, 200, "["},
        {"the owner's score", board1, board("1", 1, 1, 300), key(bobKey), 200, "["},
        {"the owner's update", update, "id=1&player1=Bob&country=3&fbID=NULL", key(bobKey), 200, "OK"},
        {"a social account's public id as its password", "loginUser.php", "&player1=Fay&pwd=555", {}, 200, "[]"},
        {"the social check without a token", "checkUser.php", "&id=555", {}, 200, "e1"},
        {"the social check with someone else's token", "checkUser.php", "&id=555", token("token-of-eve"), 200,
         "e1"},
        {"the social check with an expired token", "checkUser.php", "&id=555", token("expired"), 200, "e1"},
        {"a social account made with someone else's token", "createUser.php",
         "id=556&player1=NotFay&country=NULL&fbID=555&pwd=555", token("token-of-eve"), 200, "e1"},
        {"the owner's social check", "checkUser.php", "&id=555", token("token-of-fay"), 200, "e2555", true},
        {"the key the check replaced", board1, board("555", 1, 1, 10), key(fayKey), 401, "e2"},
        {"a player stored before keys writes as before", board1, board("7", 1, 1, 600), {}, 200, "["},
        {"and signs in as before, getting a key", "loginUser.php", "&player1=Old&pwd=old+pw", {}, 200,
         R"([["Old","7",5]])", true},
        {"from then on only with it", board1, board("7", 1, 1, 700), {}, 401, "e2"},
    };
    std::string lastKey;
    for (const auto& st : steps)
    {
        const Reply r = s.send(st.script, st.body, st.headers);
        EXPECT_EQ(r.status, st.status) << st.what;
        if (st.reply == "[")
            EXPECT_TRUE(!r.body.empty() && r.body[0] == '[') << st.what << ": " << r.body;
        else
            EXPECT_EQ(r.body, st.reply) << st.what;
        EXPECT_EQ(!r.key.empty(), st.givesKey) << st.what;
        if (!r.key.empty())
            lastKey = r.key;
    }
    const Reply kept = s.send(board1, board("7", 1, 1), key(lastKey));
    EXPECT_EQ(json::parse(kept.body)[0][2], 600) << "the old player kept the best, and the key works";
    auto store = scratch_->open(1);
    EXPECT_EQ(store->find("1")->score, 300) << "only the owner's score was kept";
    EXPECT_EQ(store->find("1")->name, "Bob");
    EXPECT_EQ(store->find("1")->country, 3);
    EXPECT_EQ(store->keyHash("1"), accountKeyHash(bobKey)) << "only the key's hash is stored";

    graph_.stop();
    EXPECT_EQ(s.send("checkUser.php", "&id=555", token("token-of-fay")).body, "e3") << "the endpoint is down";
}

// Without a Graph endpoint nothing can prove a social sign-in: it is refused, and custom accounts work.
TEST_P(Protocol, WithoutAGraphEndpointSocialSignInsAreRefused)
{
    ServiceSettings settings;
    configure(settings);
    settings.graphUrl.clear();
    RunningServer alone(scratch_->open(), settings);
    graph_.user("token-of-fay", "555");
    const httplib::Headers fayToken = {{kSocialTokenHeader, "token-of-fay"}};
    EXPECT_EQ(alone.send("checkUser.php", "&id=555", fayToken).body, "e3");
    EXPECT_EQ(alone.send("createUser.php", "id=555&player1=Fay&country=NULL&fbID=555&pwd=555", fayToken).body,
              "e3");
    EXPECT_EQ(alone.send("createUser.php", "id=1&player1=Bob&country=NULL&fbID=NULL&pwd=x").body, "OK");
}

// A ban keeps the removed player's id, name and social id from being registered again; a plain removal
// frees them.
TEST_P(Protocol, BannedIdsAndNamesStayReserved)
{
    graph_.user("token-of-fay", "555");
    auto& s = start();
    s.socialToken = "token-of-fay";
    ASSERT_EQ(s.post("createUser.php", "id=1&player1=Cheat&country=NULL&fbID=NULL&pwd=x"), "OK");
    ASSERT_EQ(s.post("createUser.php", "id=2&player1=Plain&country=NULL&fbID=NULL&pwd=x"), "OK");
    ASSERT_EQ(s.post("createUser.php", "id=555&player1=Fay&country=NULL&fbID=555&pwd=555"), "OK");
    server_.reset();
    {
        auto store = scratch_->open(1);
        ASSERT_TRUE(store->remove("1", true));
        ASSERT_TRUE(store->remove("2", false));
        ASSERT_TRUE(store->remove("555", true));
    }
    auto& again = restart();
    again.socialToken = "token-of-fay";
    struct Case
    {
        const char* what;
        std::string body, reply;
    };
    const Case cases[] = {
        {"a banned id", "id=1&player1=New&country=NULL&fbID=NULL&pwd=x", "e1"},
        {"a banned name", "id=3&player1=CHEAT&country=NULL&fbID=NULL&pwd=x", "e2"},
        {"a banned social id", "id=556&player1=Fay2&country=NULL&fbID=555&pwd=555", "e2"},
        {"a plainly removed id and name", "id=2&player1=Plain&country=NULL&fbID=NULL&pwd=x", "OK"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(again.post("createUser.php", c.body), c.reply) << c.what;
    EXPECT_EQ(again.post("mh_updatePlayerCountry.php", "id=2&player1=cheat&country=NULL&fbID=NULL"), "e2")
        << "nor can a player be renamed to a banned name";
}

TEST_P(Protocol, PromoList)
{
    auto& s = start();
    PromoList list = {{"Game A", "First", "promo/a.png", "https://example.org/a", {}, {}},
                      {"Game B", "Apple only", "promo/b.png", "https://example.org/b", {3}, {}},
                      {"Mirrorhop", "This game", "promo/m.png", "https://example.org/m", {}, 11}};
    s.service().setPromo(list);
    EXPECT_EQ(s.post("ourGames3.php", "appID=11&os=1&order=1", nullptr),
              R"([["Game A","First","promo/a.png","https://example.org/a"]])");
    EXPECT_EQ(json::parse(s.post("ourGames3.php", "appID=11&os=3&order=1")).size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Stores, Protocol,
                         ::testing::Values(Setup{StoreKind::Sqlite, true}, Setup{StoreKind::Sqlite, false},
                                           Setup{StoreKind::Postgres, true},
                                           Setup{StoreKind::Postgres, false}),
                         [](const auto& info)
                         {
                             std::string name = info.param.store == StoreKind::Sqlite ? "Sqlite" : "Postgres";
                             return info.param.rowsInMemory ? name : name + "RowsFromStore";
                         });

// Sign-in and account creation as an attacker floods them: the hashing runs beside the HTTP threads, never
// on them, and a full queue answers at once.
TEST(Front, HashingNeverHoldsTheBoard)
{
    ScratchStore scratch(StoreKind::Sqlite);
    auto store = scratch.open();
    seed(*store, distinct(30));
    ServiceSettings settings;
    settings.argon2 = {64 * 1024, 12, 1}; // about half a second a hashing, well past the wait below
    settings.hashThreads = 1;
    settings.hashQueue = 3;
    RunningServer s(std::move(store), settings);
    s.client().set_read_timeout(120); // the account's own hashing, on a busy machine
    ASSERT_EQ(s.post("createUser.php", "id=100&player1=Flood&country=NULL&fbID=NULL&pwd=secret"), "OK");
    // The account's hashing gives its place back once its reply is done, which a loaded machine may do a
    // moment after the client has read it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    const int signIns = 7; // more than the HTTP threads (4) and the queue (3)
    std::atomic<int> answered{0};
    std::vector<std::future<std::string>> replies;
    for (int i = 0; i < signIns; ++i)
        replies.push_back(std::async(std::launch::async,
                                     [&]
                                     {
                                         httplib::Client c("127.0.0.1", s.port());
                                         c.set_read_timeout(120); // hashings queue up on a busy machine
                                         auto r = c.Post("/loginUser.php", "&player1=Flood&pwd=secret",
                                                         "application/x-www-form-urlencoded");
                                         std::string body = r ? r->body : "no answer";
                                         if (body != "e3")
                                             answered.fetch_add(1);
                                         return body;
                                     }));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(rowsOf(s.post("mh_leaderboardSelectID.php", board("15", 1, 1))), ranked(5, 24));
    EXPECT_EQ(answered.load(), 0) << "the board was answered while every sign-in still waited for its hashing";
    int ok = 0, full = 0;
    for (auto& r : replies)
    {
        std::string body = r.get();
        if (body == R"([["Flood","100",197]])")
            ++ok;
        else if (body == "e3")
            ++full;
        else
            ADD_FAILURE() << body;
    }
    EXPECT_GE(ok, 3) << "as many as the queue holds";
    EXPECT_GE(full, 1) << "the others answered at once as a server failure";
    EXPECT_EQ(ok + full, signIns);
}

// Per address: so many new accounts an hour and so many successful sign-ins a minute; another address is
// not held back by it.
TEST(Front, AccountsAndSignInsArePacedPerAddress)
{
    ScratchStore scratch(StoreKind::Sqlite);
    ServiceSettings settings;
    settings.accountsPerHour = 2;
    settings.signInsPerMinute = 2;
    HttpSettings http = testHttp();
    http.trustForwardedFor = true;
    RunningServer s(scratch.open(), settings, http);
    auto from = [&](const std::string& address, const std::string& script, const std::string& body)
    {
        auto r = s.client().Post(("/" + script).c_str(), {{"X-Forwarded-For", address}}, body,
                                 "application/x-www-form-urlencoded");
        return r ? r->body : std::string("no answer");
    };
    struct Step
    {
        const char* what;
        std::string address, script, body, reply;
    };
    const std::string account = "id=%&player1=Acc%&country=NULL&fbID=NULL&pwd=pw";
    auto make = [&](int i)
    {
        std::string b = account;
        for (size_t at; (at = b.find('%')) != std::string::npos;)
            b.replace(at, 1, std::to_string(i));
        return b;
    };
    const Step steps[] = {
        {"first account", "198.51.100.1", "createUser.php", make(1), "OK"},
        {"second account", "198.51.100.1", "createUser.php", make(2), "OK"},
        {"third account within the hour", "198.51.100.1", "createUser.php", make(3), "e3"},
        {"from another address", "198.51.100.2", "createUser.php", make(3), "OK"},
        {"a taken name is still told", "198.51.100.1", "createUser.php", make(1), "e2"},
        {"first sign-in", "198.51.100.1", "loginUser.php", "&player1=Acc1&pwd=pw", R"([["Acc1","1",197]])"},
        {"a wrong password is no success", "198.51.100.1", "loginUser.php", "&player1=Acc1&pwd=no", "[]"},
        {"second sign-in", "198.51.100.1", "loginUser.php", "&player1=Acc2&pwd=pw", R"([["Acc2","2",197]])"},
        {"third within the minute", "198.51.100.1", "loginUser.php", "&player1=Acc1&pwd=pw", "[]"},
        {"from another address", "198.51.100.2", "loginUser.php", "&player1=Acc1&pwd=pw",
         R"([["Acc1","1",197]])"},
        {"a forwarded value that is not an address", "nobody", "loginUser.php", "&player1=Acc1&pwd=pw", "e1"},
    };
    for (const auto& st : steps)
        EXPECT_EQ(from(st.address, st.script, st.body), st.reply) << st.what;
}

// Every sign-in that is tried spends one hashing, whether the account exists, has a password or is a social
// one, so that none of these shows from outside; a locked one is refused before any hashing.
TEST(Front, SignInsSpendTheSameWorkAndLockedOnesNone)
{
    ScratchStore scratch(StoreKind::Sqlite);
    auto store = scratch.open();
    seed(*store, {{"1", 10}}); // "p1": an account without a password
    NewPlayer social;          // made before social accounts were verified: its password is its social id
    social.player = {"777", "Soc", "777", 197, 0, makeRankKey(0, store->reserveSeq(1))};
    social.nameKey = "soc";
    social.passwordHash = PasswordHasher(1).hash("777");
    store->bulkInsert({social});
    ServiceSettings settings;
    settings.lockout.maxPerPair = 2;
    RunningServer s(std::move(store), settings);
    ASSERT_EQ(s.post("createUser.php", "id=2&player1=Lock&country=NULL&fbID=NULL&pwd=right"), "OK");
    struct Case
    {
        const char* what;
        std::string body, reply;
        uint64_t hashings;
    };
    const Case cases[] = {
        {"right password", "&player1=Lock&pwd=right", R"([["Lock","2",197]])", 1},
        {"wrong password", "&player1=Lock&pwd=wrong", "[]", 1},
        {"unknown name", "&player1=Nobody&pwd=right", "[]", 1},
        {"account without a password", "&player1=p1&pwd=", "[]", 1},
        {"a social account with its public id", "&player1=Soc&pwd=777", "[]", 1},
        {"wrong again: now locked", "&player1=Lock&pwd=wrong", "[]", 1},
        {"locked, right password", "&player1=Lock&pwd=right", "[]", 0},
    };
    for (const auto& c : cases)
    {
        uint64_t before = s.service().hashings();
        EXPECT_EQ(s.post("loginUser.php", c.body), c.reply) << c.what;
        EXPECT_EQ(s.service().hashings() - before, c.hashings) << c.what;
    }
}

// Who may hold a store at once, on each store: a claim taken alone (a server that keeps the boards in its
// memory of a SQLite file, or an offline tool) shuts out every other; shared claims (servers on PostgreSQL,
// which follow its changes) meet only each other.
TEST(StoreClaims, OneHolderAloneOrSharedClaimsTogether)
{
    std::vector<Options> stores;
    Options sqlite;
    sqlite.db = (std::filesystem::temp_directory_path() / ("mh_claim_" + std::to_string(getpid()) + ".db")).string();
    stores.push_back(sqlite);
    // On PostgreSQL a schema of its own: the claim is taken per schema, and other tests run servers on the
    // database's default one at the same time.
    std::optional<ScratchStore> schema;
    if (ScratchStore::postgresAvailable())
    {
        schema.emplace(StoreKind::Postgres);
        Options pg;
        pg.postgres = schema->conninfo();
        stores.push_back(pg);
    }
    for (const auto& o : stores)
    {
        SCOPED_TRACE(o.db ? "SQLite" : "PostgreSQL");
        {
            auto server = StoreClaim::take(o, false);
            ASSERT_TRUE(server);
            EXPECT_TRUE(StoreClaim::take(o, false)) << "a second server on PostgreSQL";
            EXPECT_FALSE(StoreClaim::take(o, true))
                << "a tool, or a server alone, while shared servers run";
        }
        auto alone = StoreClaim::take(o, true);
        EXPECT_TRUE(alone) << "alone once the others are gone";
        EXPECT_FALSE(StoreClaim::take(o, true)) << "a second server alone";
        EXPECT_FALSE(StoreClaim::take(o, false)) << "a shared server while one holds the store alone";
    }
    std::filesystem::remove(*sqlite.db);
    if (auto why = postgresMissing())
        GTEST_SKIP() << *why << " (SQLite was checked)";
}

TEST(Front, ServesOnIPv6Loopback)
{
    ScratchStore scratch(StoreKind::Sqlite);
    HttpSettings http = testHttp();
    http.host = "::1";
    RunningServer s(scratch.open(), {}, http);
    httplib::Client c("::1", s.port());
    auto r = c.Post("/mh_leaderboardSelectID.php", "id=0&type=2&world=1", "application/x-www-form-urlencoded");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "[]");
}

// The web build from its folder under /, with the types browsers need; nothing outside the folder; the
// one allowed other origin on every reply, the leaderboard's too.
TEST(Front, ServesTheWebBuildAndTheAllowedOrigin)
{
    ScratchStore scratch(StoreKind::Sqlite);
    const std::string dir = ::testing::TempDir() + "/mh-web-" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/index.html") << "<title>page</title>";
    std::ofstream(dir + "/game.wasm") << "wasm";
    std::ofstream(dir + "/.hidden") << "no";
    HttpSettings http = testHttp();
    http.webDir = dir;
    http.allowOrigin = "http://127.0.0.1:9000";
    RunningServer s(scratch.open(), {}, http);
    auto& c = s.client();
    struct Case
    {
        const char* path;
        int status;
        const char* type;
        const char* body;
    };
    for (const Case& k : {Case{"/", 200, "text/html; charset=utf-8", "<title>page</title>"},
                          Case{"/index.html", 200, "text/html; charset=utf-8", "<title>page</title>"},
                          Case{"/game.wasm", 200, "application/wasm", "wasm"},
                          Case{"/.hidden", 404, nullptr, nullptr}, Case{"/../index.html", 404, nullptr, nullptr},
                          Case{"/sub/index.html", 404, nullptr, nullptr}, Case{"/missing.js", 404, nullptr, nullptr}})
    {
        auto r = c.Get(k.path);
        ASSERT_TRUE(r) << k.path;
        EXPECT_EQ(r->status, k.status) << k.path;
        if (k.type)
        {
            EXPECT_EQ(r->get_header_value("Content-Type"), k.type) << k.path;
            EXPECT_EQ(r->body, k.body) << k.path;
        }
        EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), "http://127.0.0.1:9000") << k.path;
    }
    auto r = c.Post("/mh_leaderboardSelectID.php", "id=0&type=2&world=1", "application/x-www-form-urlencoded");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "[]");
    EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), "http://127.0.0.1:9000");
    std::filesystem::remove_all(dir);
}

// The web files as a browser wants them: the precompressed twin it accepts, long lifetimes only for names
// made from the content, and an ETag that a second request names to get a 304 without a body.
TEST(Front, ServesWebFilesCompressedCachedAndRevalidated)
{
    ScratchStore scratch(StoreKind::Sqlite);
    const std::string dir = ::testing::TempDir() + "/mh-web-cache-" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/index.html") << "<title>page</title>";
    std::ofstream(dir + "/game.0123456789abcdef.wasm") << "wasm";
    std::ofstream(dir + "/game.0123456789abcdef.wasm.gz") << "gz-wasm";
    std::ofstream(dir + "/game.0123456789abcdef.wasm.br") << "br-wasm";
    std::ofstream(dir + "/manifest.webmanifest") << "{}";
    HttpSettings http = testHttp();
    http.webDir = dir;
    RunningServer s(scratch.open(), {}, http);
    auto& c = s.client();
    c.set_decompress(false);
    const std::string forever = "public, max-age=31536000, immutable";
    struct Case
    {
        const char* path;
        const char* accept;
        const char* body;
        const char* encoding;
        std::string cache;
        const char* type;
    };
    for (const Case& k : {
             Case{"/game.0123456789abcdef.wasm", "gzip, deflate, br", "br-wasm", "br", forever, "application/wasm"},
             Case{"/game.0123456789abcdef.wasm", "gzip", "gz-wasm", "gzip", forever, "application/wasm"},
             Case{"/game.0123456789abcdef.wasm", "br;q=0, gzip;q=0.5", "gz-wasm", "gzip", forever,
                  "application/wasm"},
             Case{"/game.0123456789abcdef.wasm", "identity", "wasm", "", forever, "application/wasm"},
             Case{"/", "gzip", "<title>page</title>", "", "no-cache", "text/html; charset=utf-8"},
             Case{"/manifest.webmanifest", "", "{}", "", "no-cache", "application/manifest+json"},
         })
    {
        SCOPED_TRACE(std::string(k.path) + " accepting " + k.accept);
        httplib::Headers h;
        if (*k.accept)
            h.emplace("Accept-Encoding", k.accept);
        auto r = c.Get(k.path, h);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(r->body, k.body);
        EXPECT_EQ(r->get_header_value("Content-Encoding"), k.encoding);
        EXPECT_EQ(r->get_header_value("Cache-Control"), k.cache);
        EXPECT_EQ(r->get_header_value("Content-Type"), k.type);
        const std::string etag = r->get_header_value("ETag");
        ASSERT_FALSE(etag.empty());
        h.emplace("If-None-Match", "\"other\", " + etag);
        auto again = c.Get(k.path, h);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->status, 304);
        EXPECT_EQ(again->body, "");
        EXPECT_EQ(again->get_header_value("ETag"), etag);
    }
    std::filesystem::remove_all(dir);
}

// A raw connection to the server, for clients that misbehave.
struct RawClient
{
    int fd = -1;
    // From 127.0.0.1, or from another loopback address (every 127.x.y.z is this machine).
    explicit RawClient(uint16_t port, const char* from = nullptr)
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        if (from)
        {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            inet_pton(AF_INET, from, &local.sin_addr);
            bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            fd = -1;
        timeval tv{0, 50 * 1000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~RawClient()
    {
        if (fd >= 0)
            close(fd);
    }
    // True once the server has closed the connection.
    bool closedByServer()
    {
        char buf[256];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }
    void sendText(const std::string& text) { ::send(fd, text.data(), text.size(), MSG_NOSIGNAL); }
};

// Slow clients: a cap on connections per address, a deadline for a whole request that more bytes do not
// extend, and a limit on idle time in all.
TEST(Front, SlowClientsAreCutOff)
{
    ScratchStore scratch(StoreKind::Sqlite);
    HttpSettings http = testHttp();
    http.connectionsPerAddress = 3;
    http.requestDeadlineSeconds = 1;
    http.idleTimeoutSeconds = 2;
    RunningServer s(scratch.open(), {}, http);
    auto closedWithin = [](RawClient& c, int millis, const std::function<void(int)>& dribble)
    {
        for (int step = 0; step * 100 < millis; ++step)
        {
            if (dribble)
                dribble(step);
            if (c.closedByServer())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    };
    {
        RawClient slow(s.port());
        slow.sendText("POST /mh_leaderboardSelectID.php HTTP/1.1\r\nHost: x\r\n");
        EXPECT_TRUE(closedWithin(slow, 4000, [&](int) { slow.sendText("X"); }))
            << "headers dribbled a byte at a time, past the request's deadline";
    }
    {
        RawClient slow(s.port());
        EXPECT_TRUE(closedWithin(slow, 5000, [&](int step) { slow.sendText(step % 2 ? "" : "P"); }))
            << "a request line dribbled past the idle limit";
    }
    EXPECT_GE(s.http().dropped.load(), 1u) << "counted for the log";
    {
        // The cap on a server of its own whose deadlines are far off, so that only the cap closes one of
        // the four however long a loaded machine takes. The threads accept in no fixed order, so any one of
        // the four may be the one over the cap.
        ScratchStore capScratch(StoreKind::Sqlite);
        HttpSettings roomy = testHttp();
        roomy.connectionsPerAddress = 3;
        RunningServer capped(capScratch.open(), {}, roomy);
        RawClient a(capped.port()), b(capped.port()), c(capped.port()), d(capped.port());
        std::vector<RawClient*> four = {&a, &b, &c, &d};
        std::vector<bool> closed(four.size(), false);
        for (int step = 0; step < 100 && std::count(closed.begin(), closed.end(), true) == 0; ++step)
        {
            for (size_t i = 0; i < four.size(); ++i)
                closed[i] = closed[i] || four[i]->closedByServer();
            if (std::count(closed.begin(), closed.end(), true) == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        for (size_t i = 0; i < four.size(); ++i)
            closed[i] = closed[i] || four[i]->closedByServer();
        EXPECT_EQ(std::count(closed.begin(), closed.end(), true), 1)
            << "a fourth connection from one address";
    }
    bool served = false;
    for (int i = 0; i < 40 && !served; ++i, std::this_thread::sleep_for(std::chrono::milliseconds(50)))
        served = s.client().Get("/health") && s.client().Get("/health")->body == "OK";
    EXPECT_TRUE(served) << "others are still served";
}

// The loopback address number i (127.0.1.0 and up), so that a crowd of connections comes from many addresses.
std::string loopback(int i)
{
    return "127.0." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250);
}

void raiseOpenFiles()
{
    rlimit rl{};
    getrlimit(RLIMIT_NOFILE, &rl);
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
}

// A crowd of idle connections, far more than the cap, from many addresses: those that never sent anything
// make room for new ones, so that /health and the boards are answered throughout; the server never holds more
// than its cap, a connection that never sends a request is closed within the request deadline, and one that
// was answered stays for its idle time.
TEST(Front, IdleCrowdsNeverKeepPlayersOut)
{
    raiseOpenFiles();
    ScratchStore scratch(StoreKind::Sqlite);
    auto store = scratch.open();
    seed(*store, distinct(30));
    HttpSettings http = testHttp();
    http.connectionLimit = 1000;
    http.requestDeadlineSeconds = 1;
    http.idleTimeoutSeconds = 30;
    RunningServer s(std::move(store), {}, http);

    RawClient served(s.port(), "127.0.0.250");
    served.sendText("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_FALSE(served.closedByServer()) << "answered, and kept open";

    const int crowd = 3000;
    std::vector<std::unique_ptr<RawClient>> idle;
    unsigned most = 0, mostHeld = 0;
    for (int i = 0; i < crowd; ++i)
    {
        idle.push_back(std::make_unique<RawClient>(s.port(), loopback(i % 40).c_str()));
        ASSERT_GE(idle.back()->fd, 0) << i;
        most = std::max(most, s.http().open.load());
        mostHeld = std::max(mostHeld, s.http().held.load());
        if (i % 300 == 299)
        {
            httplib::Client fresh("127.0.0.1", s.port());
            auto health = fresh.Get("/health");
            EXPECT_TRUE(health && health->body == "OK")
                << "beside " << i + 1
                << " idle connections: " << (health ? health->body : httplib::to_string(health.error()))
                << ", " << s.http().refused.load() << " refused, " << s.http().held.load() << " held";
            EXPECT_EQ(rowsOf(s.post("mh_leaderboardSelectID.php", board("15", 1, 1))), ranked(5, 24))
                << "beside " << i + 1 << " idle connections";
        }
    }
    EXPECT_LE(most, 1000u) << "never more open than the cap";
    EXPECT_LE(mostHeld, 1000u + 1000u / 8 + 64) << "nor more descriptors held than an eighth above it";
    EXPECT_GT(s.http().evicted.load(), 0u);

    // The crowd's survivors never sent a byte: gone within the request deadline (and the watch's tick).
    auto gone = [&]
    {
        for (auto& c : idle)
        {
            char b;
            ssize_t n = recv(c->fd, &b, 1, MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return false;
        }
        return true;
    };
    bool closed = false;
    for (int i = 0; i < 40 && !(closed = gone()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(closed) << "idle connections that sent nothing outlived the request deadline";
    EXPECT_FALSE(served.closedByServer()) << "a connection that was answered keeps its idle time";
}

// A request as large as the protocol allows (every header the browser and the game send, a score's replay
// header, the largest body) is answered; headers past the limit are refused with 431, and the server goes on.
TEST(Front, TheLargestRequestFitsAndLargerHeadersAreRefused)
{
    ScratchStore scratch(StoreKind::Sqlite);
    auto store = scratch.open();
    seed(*store, distinct(30));
    RunningServer s(std::move(store));
    const size_t limit = testHttp().maxHeaders;
    const std::string body = board("15", 1, 1) + "&pad=" + std::string(testHttp().maxBody - 64, 'p');
    auto request = [&](size_t headerBytes)
    {
        std::string head = "POST /mh_leaderboardSelectID.php HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                           "Content-Type: application/x-www-form-urlencoded\r\n"
                           "Content-Length: " +
                           std::to_string(body.size()) + "\r\n";
        const std::string name = "X-Replay: ";
        head += name + std::string(headerBytes - head.size() - name.size() - 4, 'r') + "\r\n\r\n";
        EXPECT_EQ(head.size(), headerBytes);
        return head + body;
    };
    struct Case
    {
        size_t headerBytes;
        int status;
    };
    for (const Case& c : {Case{limit, 200}, Case{limit + 4 * 1024, 431}, Case{limit, 200}})
    {
        RawClient raw(s.port());
        timeval tv{5, 0};
        setsockopt(raw.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        raw.sendText(request(c.headerBytes));
        std::string reply;
        char buf[4096];
        for (ssize_t n;
             reply.find("\r\n\r\n") == std::string::npos && (n = recv(raw.fd, buf, sizeof buf, 0)) > 0;)
            reply.append(buf, static_cast<size_t>(n));
        EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 " + std::to_string(c.status))
            << c.headerBytes << " bytes of headers";
    }
}

// Keep-alive connections that all send at once, more than one epoll round holds (128), on one thread and on
// the default of one per core: every round of requests is answered, none waits for the idle timeout.
TEST(Front, ManyConnectionsSendingAtOnceAreAllAnswered)
{
    raiseOpenFiles();
    ScratchStore scratch(StoreKind::Sqlite);
    for (unsigned threads : {1u, 0u})
    {
        SCOPED_TRACE(threads ? "one thread" : "one thread per core");
        HttpSettings http = testHttp();
        http.threads = threads;
        http.connectionsPerAddress = 0;
        RunningServer s(scratch.open(), {}, http);
        const int connections = 512;
        std::vector<std::unique_ptr<RawClient>> clients;
        for (int i = 0; i < connections; ++i)
            clients.push_back(std::make_unique<RawClient>(s.port()));
        const std::string request = "GET /health HTTP/1.1\r\nHost: x\r\n\r\n";
        const std::string reply = "\r\n\r\nOK";
        for (int round = 0; round < 5; ++round)
        {
            for (auto& c : clients)
                c->sendText(request);
            std::vector<std::string> got(clients.size());
            size_t answered = 0;
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (answered < clients.size() && std::chrono::steady_clock::now() < until)
            {
                std::vector<pollfd> fds;
                for (auto& c : clients)
                    fds.push_back({c->fd, POLLIN, 0});
                poll(fds.data(), fds.size(), 100);
                for (size_t i = 0; i < fds.size(); ++i)
                {
                    if (!(fds[i].revents & POLLIN) || got[i].find(reply) != std::string::npos)
                        continue;
                    char buf[512];
                    ssize_t n = recv(fds[i].fd, buf, sizeof buf, MSG_DONTWAIT);
                    if (n > 0)
                        got[i].append(buf, static_cast<size_t>(n));
                    if (got[i].find(reply) != std::string::npos)
                        ++answered;
                }
            }
            ASSERT_EQ(answered, clients.size()) << "round " << round;
        }
    }
}

} // namespace
