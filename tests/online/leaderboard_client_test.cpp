// The leaderboard client against a loopback stand-in that says what the real server never does.
#include "game/replay.h"
#include "online/leaderboard_client.h"
#include "online/online_fixture.h"
#include "online/session.h"
#include "online/standin.h"

#include <optional>

namespace
{
using namespace mh;
using namespace mh::test;

// What the client's callbacks reported. Counts and a list are used instead of flags so that a
// callback run twice shows up. Tests assign an empty value to it before each new request.
struct Outcome
{
    int successes = 0;
    std::vector<std::string> failures;
    int done = 0;
    // Empty until the callback has run, which keeps "no answer came" apart from "the account does
    // not exist".
    std::optional<bool> exists;
};

class ClientTest : public ::testing::Test
{
protected:
    StandIn standIn;
    OnlineApp o{standIn.url("/")};
    Outcome out;
    App& app() { return o.app(); }

    std::shared_ptr<LeaderboardRows> query(int type = 2, bool world = true)
    {
        auto rows = std::make_shared<LeaderboardRows>();
        myParse::vesperGetLeaderboard(
            app(), type, world, rows, [this] { ++out.successes; },
            [this](const std::string& m) { out.failures.push_back(m); });
        o.step();
        return rows;
    }
    /// With the game's own HTTP: steps in real time until no request is in flight, and a few more.
    void settle()
    {
        // The wait is bounded at 200 rounds of 5 ms, about a second or a little more, so a request
        // that never ends fails the test's checks instead of hanging it.
        for (int i = 0; i < 200 && o.engine().http().inFlight() > 0; ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            o.step(1);
        }
        o.step();
    }
};

TEST_F(ClientTest, LeaderboardRepliesAndTheirRows)
{
    o.enter(SCENE_LEADERBOARD);
    struct Case
    {
        std::string reply;
        bool success;
        std::vector<int> countries; // of the rows kept
    };
    // An empty list is a success without rows, while an error code, a page or an object is a
    // failure. A null or absent country keeps its row as 197, but a bad position or score drops
    // the row. In the reply with "junk", the country 99999 gives 197, the row written in texts
    // gives 7, and the other four vanish: {197, 7}.
    const std::vector<Case> cases = {
        {"[]", true, {}},
        {"e1", false, {}},
        {"e2", false, {}},
        {"e3", false, {}},
        {"<html><body>Bad gateway</body></html>", false, {}},
        {"{\"rows\":[]}", false, {}},
        {R"([[1,"ann",500,"11","NULL",12],[2,"bob",400,"12","0",null],[3,"cy",300,"13",null]])",
         true,
         {12, 197, 197}},
        // A country outside the table shows as none; numbers as texts are read; broken rows are skipped.
        {R"([[1,"a",5,"1","0",99999],["2","b","4",2,"0","7"],"junk",[1,2],[1.5,"c",3,"3","0",1],[4,"d",null,"4","0",1]])",
         true,
         {197, 7}},
        // Positions, scores and countries far beyond any whole number a row can hold are no numbers.
        {R"([[1e300,"a",5,"1","0",1],[2,"b",-1e300,"2","0",1],[3,"c",3,"3","0",1e300],[4,"d",4,"4","0",1]])",
         true,
         {197, 1}},
        // The table's ids run from 0 (Guinea) to 196; 197 and anything outside mean none.
        {R"([[1,"a",5,"1","0",0],[2,"b",4,"2","0","0"],[3,"c",3,"3","0",196],[4,"d",2,"4","0",197],[5,"e",1,"5","0",-1]])",
         true,
         {0, 0, 196, 197, 197}},
    };
    for (const Case& c : cases)
    {
        out = {};
        standIn.answer(c.reply);
        auto rows = query();
        EXPECT_EQ(out.successes, c.success ? 1 : 0) << c.reply;
        if (!c.success)
        {
            // The whole list is compared, so a second failure report for the same reply would be
            // noticed too.
            EXPECT_EQ(out.failures, std::vector<std::string>{NETWORK_ERROR}) << c.reply;
        }
        std::vector<int> countries;
        for (const auto& r : *rows)
            countries.push_back(r.country);
        // This also checks the number and order of rows: one kept by mistake would make the list
        // longer.
        EXPECT_EQ(countries, c.countries) << c.reply;
        EXPECT_FALSE(o.loadingUp()) << c.reply;
    }
    // The columns are position, name, score, id, social id and country. The id is sent as a number
    // here and must come out as text, while "NULL" is kept as the text it is.
    standIn.answer(R"([[7,"ann",500,11,"NULL",12]])");
    out = {};
    auto rows = query();
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].no, 7);
    EXPECT_EQ((*rows)[0].name, "ann");
    EXPECT_EQ((*rows)[0].elo, 500);
    EXPECT_EQ((*rows)[0].id, "11");
    EXPECT_EQ((*rows)[0].fbID, "NULL");
}

TEST_F(ClientTest, AReplyIsCutToWhatTheScreenShowsAndAnEndlessOneFails)
{
    o.enter(SCENE_LEADERBOARD);
    // Builds a reply of n well-formed rows, so whatever the client cuts or refuses is due to the
    // size and not to the contents.
    auto rowsOf = [](int n, size_t nameLength)
    {
        nlohmann::json rows = nlohmann::json::array();
        for (int i = 1; i <= n; ++i)
            rows.push_back({i, std::string(nameLength, 'n'), 1000 - i, std::to_string(i), "NULL", 12});
        return rows.dump();
    };
    // About 60,000 bytes, which is still accepted: 30 rows come down to 20, and names of 2000
    // letters to 40.
    standIn.answer(rowsOf(30, 2000));
    auto rows = query();
    EXPECT_EQ(out.successes, 1);
    ASSERT_EQ(rows->size(), 20u);
    EXPECT_EQ(rows->front().name, std::string(40, 'n'));

    // Twenty thousand rows are no leaderboard: the reply is refused once it runs past its cap.
    out = {};
    // Short names but roughly 740,000 bytes in all. The client must fail as a whole and not keep
    // the first 20 rows it could have read.
    standIn.answer(rowsOf(20000, 3));
    rows = query();
    EXPECT_EQ(out.successes, 0);
    EXPECT_EQ(out.failures, std::vector<std::string>{NETWORK_ERROR});
    EXPECT_TRUE(rows->empty());
}

TEST_F(ClientTest, LeaderboardBodiesSignedInAndOut)
{
    o.enter(SCENE_LEADERBOARD);
    standIn.answer("[]");
    // Nobody is signed in yet, so this body carries the id 0 and no score.
    query(2, true);
    app().me.id = "20240101000000";
    app().db.updateScoreLocal("20240101000000", 345);
    query(1, false);
    // A best with its run's replay: the same body, and the replay in a header of its own.
    Replay replay;
    replay.seed = 0xFFEE'DDCC'BBAA'0099ULL;
    replay.endStep = 40000;
    replay.inputs = {{200, RunInput::LEFT_HALF, true}, {209, RunInput::LEFT_HALF, false}};
    const std::string bytes = encodeReplay(replay);
    // Each best is one higher than the last, so the score in a body tells which of the queries it
    // belongs to.
    app().db.updateScoreLocal("20240101000000", 346, bytes);
    query(1, false);
    // One too long for the server's request memory goes without its replay.
    replay.inputs.assign(8000, {300, RunInput::RIGHT_HALF, true});
    app().db.updateScoreLocal("20240101000000", 347, encodeReplay(replay));
    query(1, false);
    const auto got = standIn.received();
    // One request for each query. Entering the scene sends none here, which is what lets the
    // checks use fixed indexes.
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[3].body, "id=20240101000000&type=1&world=0&score=347");
    EXPECT_FALSE(got[3].has(REPLAY_HEADER));
    EXPECT_EQ(got[0].path, "/mh_leaderboardSelectID.php");
    EXPECT_EQ(got[0].body, "id=0&type=2&world=1");
    EXPECT_EQ(got[1].body, "id=20240101000000&type=1&world=0&score=345");
    EXPECT_EQ(got[2].body, "id=20240101000000&type=1&world=0&score=346");
    EXPECT_FALSE(got[0].has(REPLAY_HEADER));
    EXPECT_FALSE(got[1].has(REPLAY_HEADER));
    // The header holds an encoded form of the replay, so it is decoded before being compared with
    // the original bytes.
    EXPECT_EQ(replayFromHeaderValue(got[2].header(REPLAY_HEADER)), bytes);
    for (const auto& r : got)
    {
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded");
        EXPECT_FALSE(r.has("Expect"));
        EXPECT_FALSE(r.has("User-Agent"));
    }
}

TEST_F(ClientTest, LateLeaderboardReplyOnlyTakesTheIndicatorAway)
{
    // With blocking HTTP the reply would be handled within the step, and there would be no time to
    // leave the screen. This has to be set before the request is sent.
    o.engine().http().setBlocking(false);
    o.enter(SCENE_LEADERBOARD);
    standIn.answer(R"([[1,"ann",500,"11","NULL",12]])", 200, 150);
    auto rows = std::make_shared<LeaderboardRows>();
    // Called directly because query() would step the app before the scene changes.
    myParse::vesperGetLeaderboard(
        app(), 2, true, rows, [this] { ++out.successes; },
        [this](const std::string& m) { out.failures.push_back(m); });
    EXPECT_TRUE(o.loadingUp());
    o.enter(SCENE_MAIN_MENU);
    settle();
    EXPECT_EQ(out.successes, 0);
    EXPECT_TRUE(out.failures.empty());
    EXPECT_TRUE(rows->empty());
    EXPECT_FALSE(o.loadingUp());
}

TEST_F(ClientTest, LateSignInAndCreationRepliesLeadNowhere)
{
    // The player sends the form from one screen and has gone to the main menu when the reply comes.
    o.engine().http().setBlocking(false);
    // Each entry sets a reply that would succeed on the original screen and then sends its
    // request, so one loop can check both kinds.
    const std::function<void()> sends[] = {
        [this]
        {
            standIn.answer(R"([["ann","11",12]])", 200, 150);
            myParse::vesperLoginUser(
                app(), "ann", "h", [this] { ++out.successes; },
                [this](const std::string& m) { out.failures.push_back(m); });
        },
        [this]
        {
            standIn.answer("OK", 200, 150);
            myParse::vesperCreateUser(
                app(), "12", "bob", std::nullopt, std::nullopt, "pw", [this] { ++out.successes; },
                [this](const std::string& m) { out.failures.push_back(m); });
        }};
    for (const auto& send : sends)
    {
        out = {};
        // Starts each round signed out; otherwise the check on signedIn() could be reading what
        // was left by the round before.
        app().me = Player{};
        o.enter(SCENE_CHOOSE_COUNTRY);
        send();
        o.enter(SCENE_MAIN_MENU);
        settle();
        EXPECT_EQ(out.successes, 0);
        EXPECT_TRUE(out.failures.empty());
        EXPECT_FALSE(app().me.signedIn());
        EXPECT_EQ(o.engine().scenes().currentName(), SCENE_MAIN_MENU);
        EXPECT_FALSE(o.loadingUp());
    }
}

TEST_F(ClientTest, UpdateAndCreateReplies)
{
    struct Case
    {
        std::string reply;
        std::vector<std::string> updateAlerts;
        std::vector<std::string> createAlerts;
        int createSuccesses;
        std::vector<std::string> createFailures;
    };
    // The same reply is given to both requests. Spaces and line ends around it are ignored but
    // case counts, so "ok" and "E2" are unknown replies. The code e2 is an alert for an update,
    // yet for a creation it is a failure with its own message and no alert.
    const std::vector<Case> cases = {
        {"OK", {}, {}, 1, {}},
        {"OK\n", {}, {}, 1, {}},
        {"  OK \r\n", {}, {}, 1, {}},
        {"e2 ", {"E21"}, {}, 0, {"Username already exists."}},
        {"E2", {"E21"}, {"E22"}, 0, {}},
        {"ok", {"E21"}, {"E22"}, 0, {}},
        {"<html>error</html>", {"E21"}, {"E22"}, 0, {}},
    };
    for (const Case& c : cases)
    {
        standIn.answer(c.reply);
        out = {};
        // The alert titles are read from the trace, so it is emptied before each request to keep
        // the two apart.
        o.trace.clear();
        myParse::vesperUpdatePlayerCountry(app(), "11", "ann", std::nullopt, 12, [this] { ++out.done; });
        o.step();
        // The update's callback runs whatever the reply was, also when an alert was raised.
        EXPECT_EQ(out.done, 1) << c.reply;
        EXPECT_EQ(o.alertTitles(), c.updateAlerts) << c.reply;

        o.trace.clear();
        app().me = {};
        // Set beforehand so that the clearing checked after a successful creation can be seen.
        app().me.fbID = "555";
        myParse::vesperCreateUser(
            app(), "42", "ann", "555", std::nullopt, "pw", [this] { ++out.successes; },
            [this](const std::string& m) { out.failures.push_back(m); });
        o.step();
        EXPECT_EQ(o.alertTitles(), c.createAlerts) << c.reply;
        EXPECT_EQ(out.successes, c.createSuccesses) << c.reply;
        EXPECT_EQ(out.failures, c.createFailures) << c.reply;
        if (c.createSuccesses)
        {
            EXPECT_EQ(app().me.id, "42");
            EXPECT_EQ(app().me.username, "ann");
            EXPECT_EQ(app().me.fbID, "") << "a new account's social id is cleared";
        }
        EXPECT_FALSE(o.loadingUp());
    }
    const auto got = standIn.received();
    EXPECT_EQ(got[0].body, "id=11&player1=ann&country=12&fbID=NULL");
    EXPECT_EQ(got[1].body, "id=42&player1=ann&country=NULL&fbID=555&pwd=pw");
}

TEST_F(ClientTest, SignInAndCheckReplies)
{
    standIn.answer(R"([["ann","11",12],["ann2",13,"not a country"]])");
    myParse::vesperLoginUser(
        app(), "ann", "0123456789abcdef0123456789abcdef", [this] { ++out.successes; },
        [this](const std::string& m) { out.failures.push_back(m); });
    o.step();
    EXPECT_EQ(out.successes, 1) << "one sign-in per reply, however many rows it has";
    EXPECT_EQ(app().me.id, "11") << "the first row that names a player signs in";
    EXPECT_EQ(app().me.username, "ann");
    EXPECT_TRUE(app().me.hasCountry);
    EXPECT_EQ(app().me.country, 12);

    // Rows that cannot sign anybody in are passed over on the way to the first that can.
    out = {};
    // [1] is too short and "bob" has an empty id, so both are passed over. "bob2" signs in with
    // the number 14 read as text; its unreadable country does not disqualify it but leaves the
    // player without one. "bob3" is not used.
    standIn.answer(R"([[1],["bob",""],["bob2",14,"not a country"],["bob3",15,3]])");
    myParse::vesperLoginUser(
        app(), "bob", "h", [this] { ++out.successes; },
        [this](const std::string& m) { out.failures.push_back(m); });
    o.step();
    EXPECT_EQ(out.successes, 1);
    EXPECT_EQ(app().me.id, "14");
    EXPECT_FALSE(app().me.hasCountry);

    // A reply without a usable row gives the same message whether it is an empty list, not JSON at
    // all, or a row that is too short.
    for (const std::string reply : {"[]", "<html>", "{}", "[[1]]"})
    {
        out = {};
        standIn.answer(reply);
        myParse::vesperLoginUser(
            app(), "ann", "h", [this] { ++out.successes; },
            [this](const std::string& m) { out.failures.push_back(m); });
        o.step();
        EXPECT_EQ(out.successes, 0) << reply;
        EXPECT_EQ(out.failures, std::vector<std::string>{"Username and/or password are incorrect."}) << reply;
    }

    struct Check
    {
        std::string reply;
        int loginMethod;
        bool exists;
        std::string id;
    };
    // A reply starting with "e2" means the account exists. What follows becomes the player's id
    // only under login method 2: "e2123" gives "123" there but leaves "7" under method 1. The rest
    // is taken untrimmed, as " 9\n" shows, and the prefix is sensitive to case.
    for (const Check& c : std::vector<Check>{{"e2123", 2, true, "123"},
                                             {"e2123", 1, true, "7"},
                                             {"e2 9\n", 2, true, " 9\n"},
                                             {"NONE", 2, false, "7"},
                                             {"E2123", 2, false, "7"},
                                             {"", 2, false, "7"}})
    {
        standIn.answer(c.reply);
        // A known id before each check shows whether the reply replaced it or left it alone.
        app().me.id = "7";
        app().me.loginMethod = c.loginMethod;
        out = {};
        myParse::vesperCheckUser(app(), "555", [this](bool e) { out.exists = e; });
        o.step();
        // An empty optional equals neither true nor false, so a callback that did not run fails
        // here.
        EXPECT_EQ(out.exists, c.exists) << c.reply;
        EXPECT_EQ(app().me.id, c.id) << c.reply;
    }
    const auto got = standIn.received();
    // The leading "&" is part of the expected body, and the password goes out exactly as the
    // caller gave it.
    EXPECT_EQ(got[0].body, "&player1=ann&pwd=0123456789abcdef0123456789abcdef");
    EXPECT_EQ(got.back().body, "&id=555");
}

TEST_F(ClientTest, SignInKeepsEveryCountryOfTheTableUpToTheSessionFile)
{
    struct Case
    {
        // Raw JSON put into the reply as it stands, so a text has to bring its own quotes.
        std::string column;
        int country; // -1: none
    };
    for (const Case& c : std::vector<Case>{
             {"0", 0}, {"\"0\"", 0}, {"196", 196}, {"197", -1}, {"-1", -1}, {"null", -1}, {"\"x\"", -1}})
    {
        standIn.answer("[[\"ann\",\"11\"," + c.column + "]]");
        app().me = {};
        // The session is saved from the success callback, when the player's fields are already
        // filled in.
        myParse::vesperLoginUser(app(), "ann", "h", [this] { myParse::parseSessionTokenSave(app()); }, {});
        o.step();
        EXPECT_EQ(app().me.hasCountry ? app().me.country : -1, c.country) << c.column;
        // Emptying the player stands for the restart: what is checked next can only come from the
        // saved session. Country 0 is the delicate case, as it must not be confused with having
        // none.
        app().me = {};
        myParse::parseSessionTokenLoad(app());
        EXPECT_EQ(app().me.id, "11") << c.column;
        EXPECT_EQ(app().me.hasCountry ? app().me.country : -1, c.country) << "after a restart: " << c.column;
    }
}

TEST_F(ClientTest, TransportFailures)
{
    // The connection is taken and dropped: every request fails without an answer.
    DroppingPort dropping;
    // The address is changed after the app was built, and the requests that follow use the new
    // one.
    app().settings.set("LEADERBOARD_SERVER_URL", dropping.url());
    o.enter(SCENE_LEADERBOARD);
    query();
    EXPECT_EQ(out.failures, std::vector<std::string>{NETWORK_ERROR});

    out = {};
    o.trace.clear();
    myParse::vesperUpdatePlayerCountry(app(), "1", "a", std::nullopt, std::nullopt, [this] { ++out.done; });
    myParse::vesperCreateUser(
        app(), "1", "a", std::nullopt, std::nullopt, "p", [this] { ++out.successes; },
        [this](const std::string& m) { out.failures.push_back(m); });
    o.step();
    myParse::vesperLoginUser(
        app(), "a", "h", [this] { ++out.successes; },
        [this](const std::string& m) { out.failures.push_back(m); });
    o.step();
    myParse::vesperCheckUser(app(), "5", [this](bool e) { out.exists = e; });
    o.step();
    // One alert each for the update, the creation, the sign-in and the check. Of these only the
    // sign-in also reports a failure; the creation leaves it at the alert, and the update still
    // runs its callback.
    EXPECT_EQ(o.alertTitles(), (std::vector<std::string>{"E21", "E21", "E21", "E21"}));
    EXPECT_EQ(out.done, 1);
    EXPECT_EQ(out.successes, 0);
    EXPECT_EQ(out.failures, std::vector<std::string>{"Username and/or password are incorrect."});
    EXPECT_EQ(out.exists, std::optional<bool>(true)) << "a failed check counts as an existing account";
    EXPECT_FALSE(o.loadingUp());
}

TEST_F(ClientTest, WithoutAConnectionOnlyTheLeaderboardIsAsked)
{
    // Unlike a dropped connection, this is known before sending, and the four account calls then
    // return without a request, an alert indicator or a callback.
    o.engine().http().setOnline(false);
    o.enter(SCENE_LEADERBOARD);
    myParse::vesperUpdatePlayerCountry(app(), "1", "a", std::nullopt, 3, [this] { ++out.done; });
    myParse::vesperCreateUser(
        app(), "1", "a", std::nullopt, 3, "p", [this] { ++out.successes; },
        [this](const std::string& m) { out.failures.push_back(m); });
    myParse::vesperLoginUser(
        app(), "a", "h", [this] { ++out.successes; },
        [this](const std::string& m) { out.failures.push_back(m); });
    myParse::vesperCheckUser(app(), "5", [this](bool e) { out.exists = e; });
    EXPECT_FALSE(o.loadingUp()) << "nothing sent, no indicator";
    o.step();
    EXPECT_EQ(out.done + out.successes, 0);
    EXPECT_TRUE(out.failures.empty());
    EXPECT_FALSE(out.exists.has_value());
    query();
    EXPECT_EQ(out.failures, std::vector<std::string>{NETWORK_ERROR});
    EXPECT_TRUE(standIn.received().empty());
}

TEST(FormBody, EveryValueArrivesAsTyped)
{
    StandIn standIn;
    OnlineApp o{standIn.url("/")};
    standIn.answer("OK");
    // The name holds the form's own separators, a plus, a percent sign, a space and a two-byte
    // UTF-8 letter. A space is sent as "+" and a real plus as "%2B", so the two stay distinct
    // after decoding.
    const std::string name = "a&b=c+d%e f\xC3\xA9";
    myParse::vesperUpdatePlayerCountry(o.app(), "1", name, std::nullopt, 3);
    o.step();
    const auto got = standIn.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].body, "id=1&player1=a%26b%3Dc%2Bd%25e+f%C3%A9&country=3&fbID=NULL");
}

} // namespace
