// The login menu, the custom sign-in and the account creation as a player goes through them, against
// the real server: the checks in their order, what is sent, the fields hidden and shown again.
#include "online/scene_fixture.h"

#include <fstream>

#include <gtest/gtest.h>

namespace
{
using namespace mh::test;

// From the main menu to the leaderboard, its send-score button and the custom page of the login menu.
const std::string TO_CUSTOM = "2500 press images/icons/leaderboard.png\n"
                              "5000 press images/icons/sendScore.png\n"
                              "7500 press images/icons/custom.png\n";
// The icon that opens the page is also the one that sends its form, so a full script presses
// create.png or login.png twice. Whatever a test appends has to start after 10000 ms.
const std::string TO_CREATE = TO_CUSTOM + "10000 press images/icons/create.png\n";
const std::string TO_LOGIN = TO_CUSTOM + "10000 press images/icons/login.png\n";

/// Taps a field (by its name) and types into it.
std::string type(int ms, const std::string& field, const std::string& text)
{
    // type(12000, "username", "bob") gives the lines "12000 press username" and "12010 text bob",
    // so two fields in a row need start times more than 10 ms apart. The text is put in as it is,
    // so a leading blank is kept and a line break would begin a new command.
    return std::to_string(ms) + " press " + field + "\n" + std::to_string(ms + 10) + " text " + text + "\n";
}

std::vector<std::string> alertMessages(const GameRun& run)
{
    std::vector<std::string> out;
    for (const auto& a : run.named("alert"))
        out.push_back(a["message"].get<std::string>());
    return out;
}

TEST(AccountScenes, TheChecksComeInTheirOrder)
{
    struct Case
    {
        const char* what;
        bool create;
        std::string name, password, repeat;
        const char* message;
    };
    // In the first row both checks would object: the name is empty and "one" differs from "two".
    // Its message shows that the mismatch is looked at first. The other rows get past that check,
    // with equal passwords or no repeat at all, and show that a value made of blanks counts as
    // empty.
    const Case cases[] = {
        {"mismatch before empty", true, "", "one", "two", "The passwords do not match!"},
        {"blanks only", true, "   ", "pw", "pw", "The passwords/username can not be empty"},
        {"blank password", true, "bob", "  ", "  ", "The passwords/username can not be empty"},
        {"sign-in, blanks only", false, "   ", "pw", "", "The passwords/username can not be empty"},
    };
    OnlineGame game;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::string script = c.create ? TO_CREATE : TO_LOGIN;
        if (!c.name.empty())
            script += type(12000, "username", c.name);
        script += type(12100, "password", c.password);
        if (!c.repeat.empty())
            script += type(12200, "repeat", c.repeat);
        script += std::string("12300 press ") +
                  (c.create ? "images/icons/create.png" : "images/icons/login.png") + "\n12400 quit\n";
        GameRun run = game.play(script);
        ASSERT_EQ(run.status, 0) << run.stderrText;
        EXPECT_EQ(alertMessages(run), std::vector<std::string>{c.message});
        // Both addresses are looked for in either mode, so a form sent to the wrong one would be
        // noticed too.
        EXPECT_TRUE(run.first("http", {{"url", game.server.url() + "createUser.php"}}).is_null());
        EXPECT_TRUE(run.first("http", {{"url", game.server.url() + "loginUser.php"}}).is_null());
    }
}

TEST(AccountScenes, ALeadingBlankIsSentOnSignInAndTrimmedOnCreation)
{
    OnlineGame game;
    GameRun created =
        game.play(TO_CREATE + type(12000, "username", " bob") + type(12100, "password", "pw") +
                  type(12200, "repeat", "pw") + "12300 press images/icons/create.png\n12400 quit\n");
    ASSERT_EQ(created.status, 0) << created.stderrText;
    auto body =
        created.first("http", {{"url", game.server.url() + "createUser.php"}})["body"].get<std::string>();
    // rfind with position 0 tests for a prefix. The id's value is not compared and the search
    // below stops at "pwd=", so the test fixes the order of the parameters and leaves the id and
    // the form of the password open.
    EXPECT_EQ(body.rfind("id=", 0), 0u);
    EXPECT_NE(body.find("&player1=bob&country=197&fbID=NULL&pwd="), std::string::npos) << body;
    EXPECT_EQ(created.named("scene").back()["name"], "chooseCountry");
    // Created: the session file holds the id and the name, no way of signing in.
    std::string session;
    ASSERT_TRUE(mh::readFile(game.data + "/lq_st.txt", session));
    auto saved = nlohmann::json::parse(session);
    EXPECT_EQ(saved["username"], "bob");
    EXPECT_FALSE(saved.contains("loginMethod"));

    // The creation left a session file, and with it the next run would start signed in, where the
    // way through the login menu in TO_LOGIN does not apply. The account itself stays on the
    // server for the sign-in below.
    std::filesystem::remove(game.data + "/lq_st.txt");
    GameRun signedIn = game.play(TO_LOGIN + type(12000, "username", " bob") + type(12100, "password", "pw") +
                                 "12300 press images/icons/login.png\n14000 quit\n");
    ASSERT_EQ(signedIn.status, 0) << signedIn.stderrText;
    body = signedIn.first("http", {{"url", game.server.url() + "loginUser.php"}})["body"].get<std::string>();
    EXPECT_EQ(body.rfind("&player1=+bob&pwd=", 0), 0u) << body;
    // How the server matches the name is its own; this server finds "bob" and the leaderboard follows.
    EXPECT_EQ(signedIn.named("scene").back()["name"], "leaderboard");
}

TEST(AccountScenes, EnterInTheLastFieldSendsTheFormAsItsButtonDoes)
{
    OnlineGame game;
    struct Case
    {
        std::string script, sent, scene;
    };
    // The order of the cases matters: the first creates the account "Enter" with the password
    // "pw", and the second signs in to it on the same server. The session file is removed in
    // between so that the second starts signed out.
    for (const Case& c : {Case{TO_CREATE + type(12000, "username", "Enter") + type(12100, "password", "pw") +
                                   type(12200, "repeat", "pw"),
                               "createUser.php", "chooseCountry"},
                          Case{TO_LOGIN + type(12000, "username", "Enter") + type(12100, "password", "pw"),
                               "loginUser.php", "leaderboard"}})
    {
        SCOPED_TRACE(c.sent);
        std::filesystem::remove(game.data + "/lq_st.txt");
        // The submit command takes the place of the press on the button. The keyboard is then
        // still in the field typed into last, the repeat field on creation and the password on
        // sign-in.
        GameRun run = game.play(c.script + "12300 submit\n14000 quit\n");
        ASSERT_EQ(run.status, 0) << run.stderrText;
        EXPECT_FALSE(run.first("http", {{"url", game.server.url() + c.sent}}).is_null());
        EXPECT_EQ(run.named("scene").back()["name"], c.scene);
    }
}

TEST(AccountScenes, ATakenNameAndAWrongPasswordShowTheirMessageAndTheFieldsAgain)
{
    OnlineGame game;
    game.post("createUser.php",
              "id=90000000000009&player1=taken&country=197&fbID=NULL&pwd=" + std::string(32, 'a'));
    GameRun taken = game.play(TO_CREATE + type(12000, "username", "taken") + type(12100, "password", "pw") +
                              type(12200, "repeat", "pw") +
                              "12300 press images/icons/create.png\n13000 shot taken\n"
                              "13100 quit\n");
    ASSERT_EQ(taken.status, 0) << taken.stderrText;
    EXPECT_EQ(alertMessages(taken), std::vector<std::string>{"Username already exists."});
    std::vector<std::pair<std::string, bool>> seen;
    for (const auto& f : taken.named("field"))
        seen.emplace_back(f["name"], f["visible"]);
    using Seen = std::vector<std::pair<std::string, bool>>;
    // The three fields come up with the page, go while the request is out and return with the
    // alert, which makes nine events in this order. One event too many or a field missing from a
    // group fails the comparison.
    EXPECT_EQ(seen, (Seen{{"username", true},
                          {"password", true},
                          {"repeat", true},
                          {"username", false},
                          {"password", false},
                          {"repeat", false},
                          {"username", true},
                          {"password", true},
                          {"repeat", true}}));

    GameRun wrong = game.play(TO_LOGIN + type(12000, "username", "taken") + type(12100, "password", "nope") +
                              "12300 press images/icons/login.png\n13000 quit\n");
    ASSERT_EQ(wrong.status, 0) << wrong.stderrText;
    EXPECT_EQ(alertMessages(wrong), std::vector<std::string>{"Username and/or password are incorrect."});
    EXPECT_EQ(wrong.named("field").back()["visible"], true);
}

TEST(AccountScenes, WithoutAConnectionTheFieldsComeBackWhenTheIndicatorIsTappedAway)
{
    OnlineGame game;
    // The connection goes 50 ms before the press, when the fields are already filled in, so the
    // form passes its checks and it is the sending that fails.
    GameRun run = game.play(TO_CREATE + type(12000, "username", "nonet") + type(12100, "password", "pw") +
                            type(12200, "repeat", "pw") +
                            "12250 net off\n12300 press images/icons/create.png\n"
                            "13000 tap 240 400\n14000 shot back\n14100 quit\n");
    ASSERT_EQ(run.status, 0) << run.stderrText;
    EXPECT_TRUE(run.first("http", {{"url", game.server.url() + "createUser.php"}}).is_null());
    auto fields = run.named("field");
    // Indexes 0 to 2 are the fields coming up, 3 to 5 their hiding and 6 to 8 their return. The
    // size is asserted first because the lines below index into the list. A time above 13000 ties
    // the return to the tap, not to the failed press at 12300.
    ASSERT_EQ(fields.size(), 9u);
    EXPECT_EQ(fields[3]["visible"], false);
    EXPECT_EQ(fields[8]["visible"], true);
    EXPECT_GT(fields[8]["t"].get<double>(), 13000) << "shown once the indicator went";
}

TEST(AccountScenes, BackOnTheCustomPageShowsTheFirstPageAndSendsNoEvent)
{
    OnlineGame game;
    // The first back leads from the custom page to the first page, which the shot at 10500
    // catches. The second one, at 10600, leaves the menu, so the two together show that back goes
    // one page at a time.
    GameRun run = game.play(TO_CUSTOM + "9500 key back\n10500 shot first\n10600 key back\n12000 quit\n");
    ASSERT_EQ(run.status, 0) << run.stderrText;
    auto texts = textsOf(game.tree("first"));
    EXPECT_NE(std::find(texts.begin(), texts.end(), " LOGIN TYPE "), texts.end());
    EXPECT_EQ(run.named("scene").back()["name"], "mainMenu");
}

TEST(AccountScenes, BackWhileAFieldHasTheKeyboardLeavesThePageCleanly)
{
    OnlineGame game;
    for (const std::string& page : {TO_LOGIN, TO_CREATE})
    {
        // The first back comes 90 ms after the text, while the name field is still being edited,
        // and the second has to end in the main menu. The exit status shows whether the game got
        // through that without a crash.
        GameRun run = game.play(page + type(12000, "username", "bob") + "12100 key back\n13500 key back\n15000 quit\n");
        ASSERT_EQ(run.status, 0) << run.stderrText;
        EXPECT_EQ(run.named("scene").back()["name"], "mainMenu");
    }
}

TEST(AccountScenes, ACancelledSocialSignInBringsTheFirstPageBack)
{
    OnlineGame game;
    const std::string fb = game.dir.path() + "/fb.json";
    // The stream is a temporary and is closed at the end of this statement, so the file is
    // complete before the game is started with it.
    std::ofstream(fb) << R"({"login":[{"phase":"loginCancelled"}]})";
    GameRun run = game.play("2500 press images/icons/leaderboard.png\n5000 press images/icons/sendScore.png\n"
                            "7500 press images/icons/facebook.png\n9500 shot again\n9600 quit\n",
                            {"--facebook", fb});
    ASSERT_EQ(run.status, 0) << run.stderrText;
    EXPECT_FALSE(run.first("fb-event", {{"phase", "loginCancelled"}}).is_null());
    EXPECT_TRUE(hasNamed(game.tree("again"), "images/icons/facebook.png"));
    EXPECT_EQ(run.named("scene").back()["name"], "loginMenu");
}

TEST(AccountScenes, ASocialSignInCutOffBeforeTheAccountCheckDoesNotLockTheLeaderboard)
{
    // Offline at the Facebook button: the profile arrives, the account check is never sent, and the
    // player taps the indicator away. Back online, the leaderboard does not know the id.
    OnlineGame game(25, 1);
    const std::string fb = game.dir.path() + "/fb.json";
    // There are two login entries because the sign-in asks twice, first without permissions and
    // then for the profile. The request entry is the profile itself, as JSON text inside a JSON
    // string, hence the escaped quotes.
    std::ofstream(fb) << R"({"login":[{"phase":"login","token":"T"},{"phase":"login","token":"T"}],)"
                         R"("request":[{"response":"{\"id\":\"4242\",\"name\":\"Cut Off\"}"}]})";
    GameRun run = game.play("2500 press images/icons/leaderboard.png\n5000 press images/icons/sendScore.png\n"
                            "7000 net off\n7500 press images/icons/facebook.png\n9000 tap 240 400\n"
                            "9500 net on\n9600 key back\n11000 press images/icons/leaderboard.png\n"
                            "15000 shot board\n15100 quit\n",
                            {"--facebook", fb});
    ASSERT_EQ(run.status, 0) << run.stderrText;
    EXPECT_EQ(run.named("me").back()["id"], nullptr) << "signed out";
    EXPECT_EQ(alertMessages(run),
              std::vector<std::string>{"The leaderboard does not know this account. Please sign in again."});
    auto built = run.named("leaderboard");
    ASSERT_EQ(built.size(), 2u);
    EXPECT_EQ(built[1]["type"], 2);
    EXPECT_EQ(built[1]["rows"], 20);
    EXPECT_EQ(run.named("scene").back()["name"], "leaderboard");
    EXPECT_TRUE(hasNamed(game.tree("board"), "images/icons/sendScore.png")) << "the way to sign in again";
}

TEST(AccountScenes, AKeyTheServerNoLongerTakesSignsThePlayerOutWithAMessage)
{
    OnlineGame game(25, 1);
    game.signIn("90000000000001", "Me", 300);
    // The account signs in elsewhere: the key in this game's session file is no longer the account's.
    ASSERT_EQ(game.post("loginUser.php", "&player1=Me&pwd=" + std::string(32, 'a')),
              R"([["Me","90000000000001",136]])");
    GameRun run = game.play("2500 press images/icons/leaderboard.png\n6000 shot board\n6100 quit\n");
    ASSERT_EQ(run.status, 0) << run.stderrText;
    EXPECT_EQ(run.named("me").back()["id"], nullptr) << "signed out";
    EXPECT_EQ(run.named("session").back()["id"], nullptr) << "the session file is gone";
    EXPECT_EQ(alertMessages(run),
              std::vector<std::string>{"This account was signed in elsewhere. Please sign in again."});
    auto built = run.named("leaderboard");
    ASSERT_FALSE(built.empty());
    EXPECT_EQ(built.back()["type"], 2);
    EXPECT_TRUE(hasNamed(game.tree("board"), "images/icons/sendScore.png")) << "the way to sign in again";
    for (long long score : game.topScores())
        EXPECT_NE(score, 300) << "the refused score was not taken";
}

TEST(AccountScenes, ANewPlayerGetsAnAccountACountryAndTheOwnRowAndIsStillSignedInAfterARestart)
{
    OnlineGame game(30, 2);
    // Tab takes the keyboard from the password to the repeat field, so the second text has to be
    // "s3cret" again or the mismatch check would stop the form. The flag is pressed at 15000, when
    // the reply has brought up the country list.
    GameRun first =
        game.play(TO_CREATE + type(12000, "username", "Newcomer") + type(12100, "password", "s3cret") +
                  "12150 key tab\n12160 text s3cret\n12300 press images/icons/create.png\n"
                  "15000 press images/flags/136.jpg\n18000 shot own\n18100 quit\n");
    ASSERT_EQ(first.status, 0) << first.stderrText;
    EXPECT_EQ(first.first("country")["id"], 136);
    auto built = first.named("leaderboard");
    ASSERT_EQ(built.size(), 2u);
    EXPECT_EQ(built[1]["type"], 1) << "the view the send-score button chose";
    EXPECT_FALSE(built[1]["own"].is_null());
    EXPECT_TRUE(hasNamed(game.tree("own"), "images/icons/logOff.png"));

    // The session file is left in place this time, so the leaderboard has to find the account
    // without a visit to the login menu.
    GameRun again = game.play("2500 press images/icons/leaderboard.png\n5000 shot again\n5100 quit\n");
    ASSERT_EQ(again.status, 0) << again.stderrText;
    auto board = again.first("leaderboard");
    EXPECT_EQ(board["type"], 1);
    EXPECT_FALSE(board["own"].is_null());
    auto tree = game.tree("again");
    EXPECT_TRUE(hasNamed(tree, "images/icons/logOff.png"));
    EXPECT_TRUE(hasNamed(tree, "images/flags/136.jpg"));
}

} // namespace
