// The leaderboard client against the real leaderboard server on loopback, with a fresh store.
#include "online/leaderboard_client.h"
#include "online/online_fixture.h"
#include "online/session.h"

namespace
{
using namespace mh;
using namespace mh::test;

TEST(RealServer, AccountsCountryAndLeaderboard)
{
    // Started before the app, which needs its address, and stopped after the app is gone.
    ServerProcess server;
    OnlineApp o{server.url()};
    App& app = o.app();
    // The leaderboard queries further down only call back while this scene is current.
    o.enter(SCENE_LEADERBOARD);

    // Holds the characters that have a meaning in a form body, plus a two-byte UTF-8 letter, so
    // the later sign-in works only if encoding and decoding match.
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

    // Emptied so that the id, name and country checked below must come from the server's reply.
    app.me = {};
    myParse::vesperLoginUser(
        app, name, hash, [&] { ++signedIn; }, [&](const std::string& m) { failures.push_back(m); });
    o.step(4);
    ASSERT_EQ(signedIn, 1);
    EXPECT_EQ(app.me.id, id) << "the name arrived as typed";
    EXPECT_EQ(app.me.username, name);
    EXPECT_EQ(app.me.country, COUNTRY_DEFAULT);

    // The hash of another password must be refused; the success count stays at 1.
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
    // Only with login method 2 does the check take over the id it finds.
    app.me.loginMethod = 2;
    myParse::vesperCheckUser(app, "1234567890", [&](bool e) { exists = e; });
    o.step(4);
    EXPECT_EQ(exists, std::optional<bool>(false));
    myParse::vesperCreateUser(
        app, "1234567890", "Pat Social", "1234567890", std::nullopt, "1234567890", [&] { ++created; },
        [&](const std::string& m) { failures.push_back(m); });
    o.step(4);
    EXPECT_EQ(created, 2);
    app.me.loginMethod = 2;
    // A wrong id on purpose: it must be replaced by the one in the server's reply.
    app.me.id = "x";
    myParse::vesperCheckUser(app, "1234567890", [&](bool e) { exists = e; });
    o.step(4);
    EXPECT_EQ(exists, std::optional<bool>(true));
    EXPECT_EQ(app.me.id, "1234567890");
    // The trace was never cleared, so this covers the whole test: neither the taken name nor the
    // wrong password raises an alert.
    EXPECT_TRUE(o.alertTitles().empty());
}

} // namespace
