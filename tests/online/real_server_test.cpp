// The leaderboard client against the real leaderboard server on loopback, with a fresh store.
#include "fixtures/game_run.h"
#include "game/replay.h"
#include "online/leaderboard_client.h"
#include "online/online_fixture.h"
#include "online/session.h"
#include "online/standin.h"
#include "online/state.h"

#include <httplib.h>
#include <sqlite3.h>

namespace
{
using namespace mh;
using namespace mh::test;
using nlohmann::json;

TEST(RealServer, AccountsCountryAndLeaderboard)
{
    StandIn graph; // the social network's "me", which the server asks too
    graph.answer(R"({"id":"1234567890","name":"Pat Social"})");
    ServerProcess server(0, 1, {"--graph-url", graph.url("/")});
    OnlineApp o{server.url()};
    App& app = o.app();
    o.enter(SCENE_LEADERBOARD);

    const std::string name = "R&D = 1+1 100% caf\xC3\xA9";
    const std::string hash = passwordHash(app, "secret pw");
    const std::string id = newPlayerId(app);
    int created = 0, signedIn = 0;
    std::vector<std::string> failures;
    myParse::vesperCreateUser(
        app, id, name, std::nullopt, COUNTRY_DEFAULT, hash, [&] { ++created; },
        [&](const std::string& m) { failures.push_back(m); });
    o.step(4);
    ASSERT_EQ(created, 1);
    EXPECT_EQ(app.me.id, id);

    // The same name again is taken.
    myParse::vesperCreateUser(
        app, newPlayerId(app) + "1", name, std::nullopt, std::nullopt, hash, [&] { ++created; },
        [&](const std::string& m) { failures.push_back(m); });
    o.step(4);
    EXPECT_EQ(failures, std::vector<std::string>{"Username already exists."});

    app.me = {};
    myParse::vesperLoginUser(
        app, name, hash, [&] { ++signedIn; }, [&](const std::string& m) { failures.push_back(m); });
    o.step(4);
    ASSERT_EQ(signedIn, 1);
    EXPECT_EQ(app.me.id, id) << "the name arrived as typed";
    EXPECT_EQ(app.me.username, name);
    EXPECT_EQ(app.me.country, COUNTRY_DEFAULT);

    myParse::vesperLoginUser(
        app, name, passwordHash(app, "wrong"), [&] { ++signedIn; },
        [&](const std::string& m) { failures.push_back(m); });
    o.step(4);
    EXPECT_EQ(signedIn, 1);
    EXPECT_EQ(failures.back(), "Username and/or password are incorrect.");

    int updated = 0;
    myParse::vesperUpdatePlayerCountry(app, id, name, std::nullopt, 12, [&] { ++updated; });
    o.step(4);
    EXPECT_EQ(updated, 1);
    EXPECT_TRUE(o.alertTitles().empty());

    // Signed in, the query carries the best score and the board shows it.
    app.db.updateScoreLocal(id, 345);
    auto rows = std::make_shared<LeaderboardRows>();
    int queried = 0;
    myParse::vesperGetLeaderboard(
        app, 1, false, rows, [&] { ++queried; }, [&](const std::string& m) { failures.push_back(m); });
    o.step(4);
    ASSERT_EQ(queried, 1);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].id, id);
    EXPECT_EQ((*rows)[0].name, name);
    EXPECT_EQ((*rows)[0].elo, 345);
    EXPECT_EQ((*rows)[0].country, 12);

    // Signed out: the world top without a score.
    app.me = {};
    rows = std::make_shared<LeaderboardRows>();
    myParse::vesperGetLeaderboard(
        app, 2, true, rows, [&] { ++queried; }, [&](const std::string& m) { failures.push_back(m); });
    o.step(4);
    EXPECT_EQ(queried, 2);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].elo, 345);
    std::vector<std::string> boards;
    for (const auto& r : o.requests)
        if (r.url.ends_with("mh_leaderboardSelectID.php"))
            boards.push_back(r.body);
    EXPECT_EQ(boards,
              (std::vector<std::string>{"id=" + id + "&type=1&world=0&score=345", "id=0&type=2&world=1"}));

    // A social account: unknown, then created under its own id, then known by that id.
    std::optional<bool> exists;
    app.me.loginMethod = 2;
    onlineState(app).signInToken = "TOKEN-OF-PAT";
    myParse::vesperCheckUser(app, "1234567890", [&](bool e) { exists = e; });
    o.step(4);
    EXPECT_EQ(exists, std::optional<bool>(false));
    myParse::vesperCreateUser(
        app, "1234567890", "Pat Social", "1234567890", std::nullopt, "1234567890", [&] { ++created; },
        [&](const std::string& m) { failures.push_back(m); });
    o.step(4);
    EXPECT_EQ(created, 2);
    app.me.loginMethod = 2;
    app.me.id = "x";
    myParse::vesperCheckUser(app, "1234567890", [&](bool e) { exists = e; });
    o.step(4);
    EXPECT_EQ(exists, std::optional<bool>(true));
    EXPECT_EQ(app.me.id, "1234567890");
    EXPECT_EQ(app.me.key.size(), 64u) << "the check gives the social account its key";
    EXPECT_TRUE(o.alertTitles().empty());
    for (const auto& r : graph.received())
        EXPECT_EQ(r.header("Authorization"), "Bearer TOKEN-OF-PAT")
            << "the server asked with the game's token";
}

/// A request as an attacker sends it: the game's form body, and no key.
std::pair<int, std::string> bare(const ServerProcess& server, const std::string& script,
                                 const std::string& body, const httplib::Headers& headers = {})
{
    httplib::Client c(server.url().substr(0, server.url().size() - 1));
    c.set_read_timeout(60); // a best's re-play runs at a low priority beside whatever else the machine does
    auto r = c.Post("/" + script, headers, body, "application/x-www-form-urlencoded");
    return r ? std::pair{r->status, r->body} : std::pair{0, std::string("no answer")};
}

// The player's key is kept in the session file and sent with every write; someone with only the id, a
// social id or another player's token gets nothing, and the owner goes on as before. A key the server no
// longer takes signs the player out with a request to sign in again, and the best score comes back with
// the next sign-in. An account stored before keys gets one at its next sign-in.
TEST(RealServer, OnlyTheOwnerWritesAndTheKeySurvivesARestart)
{
    StandIn graph;
    graph.answer(R"({"id":"1234567890"})");
    ServerProcess server(0, 1, {"--graph-url", graph.url("/")});
    OnlineApp o{server.url()};
    App& app = o.app();
    o.enter(SCENE_LEADERBOARD);
    const std::string id = newPlayerId(app), hash = passwordHash(app, "pw");
    std::vector<std::string> failures;
    auto fail = [&](const std::string& m) { failures.push_back(m); };
    myParse::vesperCreateUser(
        app, id, "Owner", std::nullopt, 12, hash, [] {}, fail);
    o.step(4);
    ASSERT_EQ(app.me.id, id);
    ASSERT_EQ(app.me.key.size(), 64u);
    myParse::parseSessionTokenSave(app);
    app.db.updateScoreLocal(id, 500);

    // The game starts again: the player and the key come back from the session file.
    const std::string key = app.me.key;
    app.me = {};
    myParse::parseSessionTokenLoad(app);
    EXPECT_EQ(app.me.key, key);
    auto board = [&]
    {
        auto rows = std::make_shared<LeaderboardRows>();
        bool ok = false;
        myParse::vesperGetLeaderboard(
            app, 1, true, rows, [&] { ok = true; }, fail);
        o.step(4);
        for (const auto& r : *rows)
            if (ok && r.id == id)
                return r.elo;
        return -1LL;
    };
    EXPECT_EQ(board(), 500) << "the restarted game still writes";

    const std::string score = "id=" + id + "&type=1&world=1&score=9999999";
    EXPECT_EQ(bare(server, "mh_leaderboardSelectID.php", score), (std::pair{401, std::string("e2")}));
    EXPECT_EQ(bare(server, "mh_updatePlayerCountry.php", "id=" + id + "&player1=Thief&country=3&fbID=NULL"),
              (std::pair{401, std::string("e2")}));
    EXPECT_EQ(board(), 500) << "the owner's score and row are untouched";
    EXPECT_EQ(bare(server, "checkUser.php", "&id=1234567890").second, "e1")
        << "a social id alone proves nothing";

    // A sign-in elsewhere replaces the key: this game's next write is refused, it signs out and asks again.
    ASSERT_EQ(bare(server, "loginUser.php", "&player1=Owner&pwd=" + hash).second,
              "[[\"Owner\",\"" + id + "\",12]]");
    failures.clear();
    EXPECT_EQ(board(), -1);
    EXPECT_EQ(failures, std::vector<std::string>{KEY_REFUSED});
    EXPECT_FALSE(app.me.signedIn());
    EXPECT_EQ(app.db.readScore(id), 500) << "the best stays in the local store";
    int signedIn = 0;
    myParse::vesperLoginUser(
        app, "Owner", hash, [&] { ++signedIn; }, fail);
    o.step(4);
    ASSERT_EQ(signedIn, 1);
    EXPECT_EQ(board(), 500) << "and is sent again after the new sign-in";

    // A social account: its public id is no password, and someone else's token is no proof.
    app.me = {};
    app.me.loginMethod = 2;
    onlineState(app).signInToken = "TOKEN-OF-PAT";
    bool created = false;
    myParse::vesperCreateUser(
        app, "1234567890", "Pat", "1234567890", std::nullopt, "1234567890", [&] { created = true; }, fail);
    o.step(4);
    ASSERT_TRUE(created);
    failures.clear();
    myParse::vesperLoginUser(
        app, "Pat", "1234567890", [&] { ++signedIn; }, fail);
    o.step(4);
    EXPECT_EQ(failures, std::vector<std::string>{"Username and/or password are incorrect."});
    graph.answer(R"({"id":"999"})"); // the token is someone else's
    app.me = {};
    app.me.loginMethod = 2;
    std::optional<bool> exists;
    myParse::vesperCheckUser(app, "1234567890", [&](bool e) { exists = e; });
    o.step(4);
    EXPECT_EQ(exists, std::optional<bool>(false));
    EXPECT_TRUE(app.me.key.empty());

    // Stored before accounts had keys: writes as before until its next sign-in, which gives it a key.
    server.restart(
        [](const std::string& db)
        {
            sqlite3* h = nullptr;
            ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
            EXPECT_EQ(sqlite3_exec(h, "UPDATE players SET key_hash = NULL", nullptr, nullptr, nullptr),
                      SQLITE_OK);
            sqlite3_close(h);
        });
    app.settings.set("LEADERBOARD_SERVER_URL", server.url());
    app.me = {};
    app.me.id = id;
    app.me.username = "Owner";
    app.db.updateScoreLocal(id, 600);
    EXPECT_EQ(board(), 600);
    myParse::vesperLoginUser(
        app, "Owner", hash, [&] { ++signedIn; }, fail);
    o.step(4);
    EXPECT_EQ(app.me.key.size(), 64u);
    EXPECT_EQ(bare(server, "mh_leaderboardSelectID.php", score).first, 401)
        << "from then on only with its key";
    EXPECT_EQ(board(), 600) << "the best was kept";
}

// Under --require-replays a best reaches the board only with the replay of the run that made it: the game
// plays signed in, offline, with a suspend and resume in the middle of the run, and sends its best later.
// The same query with the total raised by one, with one input moved, from another player or without the
// replay is not stored, and each is answered with the board as it stands.
TEST(RealServer, ABestReachesTheBoardOnlyWithTheReplayOfItsRun)
{
    ServerProcess server(0, 1, {"--require-replays"});
    OnlineApp o{server.url()};
    App& app = o.app();
    o.enter(SCENE_LEADERBOARD);
    std::vector<std::string> failures;
    auto fail = [&](const std::string& m) { failures.push_back(m); };
    const std::string hash = passwordHash(app, "pw");
    const std::string other = newPlayerId(app) + "7";
    myParse::vesperCreateUser(app, other, "Other", std::nullopt, 12, hash, [] {}, fail);
    o.step(4);
    const std::string otherKey = app.me.key;
    const std::string id = newPlayerId(app);
    myParse::vesperCreateUser(app, id, "Player", std::nullopt, 12, hash, [] {}, fail);
    o.step(4);
    ASSERT_EQ(app.me.id, id);
    myParse::parseSessionTokenSave(app); // the game below starts signed in as this player

    GameRun run = runGame({.script = "60000 suspend\n90000 resume\n",
                           .dataDir = o.dataDir(),
                           .extraArgs = {"--autoplay"},
                           .seed = 4,
                           .until = 400000,
                           .offline = true});
    ASSERT_EQ(run.status, 0) << run.stderrText;
    const long long best = app.db.readScore(id);
    const std::string replay = app.db.readReplay(id);
    ASSERT_GT(best, 0);
    std::string why;
    const std::optional<Replay> decoded = decodeReplay(replay, why);
    ASSERT_TRUE(decoded) << why;
    ASSERT_EQ(decoded->player, id);

    // The player's row on the world board as the server keeps it, read without a score.
    auto shown = [&](const std::string& who)
    {
        json rows = json::parse(bare(server, "mh_leaderboardSelectID.php", "id=" + who + "&type=1&world=1").second,
                                nullptr, false);
        for (const auto& r : rows)
            if (r.is_array() && r[3] == who)
                return r[2].get<long long>();
        return -1LL;
    };
    Replay moved = *decoded;
    moved.inputs[moved.inputs.size() / 2].step += 7;
    const struct
    {
        const char* what;
        std::string sender, key;
        long long score;
        std::optional<std::string> replay;
    } forged[] = {
        {"the total raised by one", id, app.me.key, best + 1, replay},
        {"one input moved", id, app.me.key, best, encodeReplay(moved)},
        {"another player's replay", other, otherKey, best, replay},
        {"no replay", id, app.me.key, best, std::nullopt},
    };
    for (const auto& f : forged)
    {
        SCOPED_TRACE(f.what);
        httplib::Headers headers = {{"X-Account-Key", f.key}};
        if (f.replay)
            headers.emplace(REPLAY_HEADER, replayHeaderValue(*f.replay));
        const auto [status, body] = bare(server, "mh_leaderboardSelectID.php",
                                         "id=" + f.sender + "&type=1&world=1&score=" + std::to_string(f.score),
                                         headers);
        EXPECT_EQ(status, 200);
        EXPECT_TRUE(json::parse(body, nullptr, false).is_array()) << body;
        EXPECT_EQ(shown(f.sender), 0) << "not stored";
    }

    // The game's own query, with the best and its replay, puts it on the board.
    auto rows = std::make_shared<LeaderboardRows>();
    bool answered = false;
    myParse::vesperGetLeaderboard(app, 1, true, rows, [&] { answered = true; }, fail);
    o.step(4);
    ASSERT_TRUE(answered) << testing::PrintToString(failures);
    long long onBoard = -1;
    for (const auto& r : *rows)
        if (r.id == id)
            onBoard = r.elo;
    EXPECT_EQ(onBoard, best);
    EXPECT_EQ(shown(id), best);
    EXPECT_EQ(shown(other), 0);
}

} // namespace
