// The signed-in player between runs, sign-out, the password hash and new ids, and the account
// layer's REST client against a loopback stand-in.
#include "fixtures/game_run.h"
#include "online/online_fixture.h"
#include "online/session.h"
#include "online/standin.h"

#include <sys/stat.h>

namespace
{
using namespace mh;
using namespace mh::test;

// RestartKeepsThePlayer relies on the game looking for this same file name in its data folder, so
// the name must match on both sides.
std::string sessionFile(App& app)
{
    return app.options.documentsDir + "/lq_st.txt";
}

// The result of readFile is dropped, so a test that depends on the file being there has to check
// that separately, as the save test does with stat.
std::string contents(const std::string& path)
{
    std::string text;
    readFile(path, text);
    return text;
}

// The key "Jefe" and its digest are the well-known HMAC-MD5 example of RFC 2104, so the code is
// measured against the standard and not against itself. With MASTER_KEY set to the same key,
// passwordHash has to give the same digest, which shows that the setting is the HMAC key and the
// password is the message.
TEST(PasswordHash, IsHmacMd5OfTheBytesAsTyped)
{
    EXPECT_EQ(hmacMd5Hex("Jefe", "what do ya want for nothing?"), "75144961600475cfa439960616fd687e");
    HeadlessApp h;
    h.app().settings.set("MASTER_KEY", "Jefe");
    EXPECT_EQ(passwordHash(h.app(), "what do ya want for nothing?"), "75144961600475cfa439960616fd687e");
    EXPECT_NE(passwordHash(h.app(), "pw "), passwordHash(h.app(), "pw")) << "not trimmed";
    // An id is the time counted in ten-thousandths of a second: 1700000000.5 * 10000 gives
    // 17000000005000. What is left below one such unit is lost, since 0.00004 s is only 0.4 of it.
    // Ten digits of seconds and four of fraction make the 14 characters expected of a new id.
    EXPECT_EQ(playerIdFromTime(1700000000.5), "17000000005000");
    EXPECT_EQ(playerIdFromTime(1700000000.00004), "17000000000000");
    EXPECT_EQ(newPlayerId(h.app()).size(), 14u);
}

TEST(Session, SavedWholeForTheOwnerAndReadBack)
{
    OnlineApp o;
    App& app = o.app();
    // The e-mail is filled in so that the exact comparison of the file can show it was left out.
    app.me = {.id = "20240101000000",
              .username = "ann & co",
              .fbID = "555",
              .country = 12,
              .hasCountry = true,
              .loginMethod = 1,
              .email = "ann@example.org",
              .parse_id = "p1"};
    myParse::parseSessionTokenSave(app);
    // The word struct is needed here because stat is also the name of the function called next.
    struct stat st
    {
    };
    ASSERT_EQ(stat(sessionFile(app).c_str(), &st), 0);
    // The mask drops the file type bits, leaving read and write for the owner and nothing for
    // anyone else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(std::filesystem::exists(sessionFile(app) + ".tmp"));
    const auto saved = nlohmann::json::parse(contents(sessionFile(app)));
    EXPECT_EQ(saved, nlohmann::json({{"username", "ann & co"},
                                     {"id", "20240101000000"},
                                     {"fbID", "555"},
                                     {"parse_id", "p1"},
                                     {"country", 12},
                                     {"loginMethod", 1}}))
        << "the e-mail stays in memory";
    const auto lines = o.named("session");
    ASSERT_EQ(lines.size(), 1u);
    // The time t differs from run to run, so it is copied from the line under test. Everything
    // else must match exactly, so an fbID, parse_id or e-mail turning up in the trace would fail
    // here.
    EXPECT_EQ(lines[0], nlohmann::json({{"t", lines[0]["t"]},
                                        {"ev", "session"},
                                        {"id", "20240101000000"},
                                        {"username", "ann & co"},
                                        {"country", 12},
                                        {"loginMethod", 1}}));

    // With the player emptied first, the values checked below can only have come from the file.
    app.me = {};
    myParse::parseSessionTokenLoad(app);
    EXPECT_EQ(app.me.id, "20240101000000");
    EXPECT_EQ(app.me.username, "ann & co");
    EXPECT_EQ(app.me.fbID, "555");
    EXPECT_EQ(app.me.parse_id, "p1");
    EXPECT_EQ(app.me.country, 12);
    EXPECT_TRUE(app.me.hasCountry);
    EXPECT_EQ(app.me.loginMethod, 1);
}

// An id is what makes a player signed in; the other fields may be absent or unusable without
// losing the sign-in. Loading must also cope with anything that is not a JSON object, and must not
// rewrite or delete the file it found.
TEST(Session, FilesAsTheyMayBeFound)
{
    struct Case
    {
        std::string file;
        bool signedIn;
        std::string id;
        int country; // -1: none
    };
    // A numeric id 123 becomes the text "123" and a country "12" becomes the number 12. An empty
    // or out of range country, such as 99999, counts as none while the id still holds. The last
    // four files are empty, cut off, an array and plain garbage.
    const std::vector<Case> cases = {
        {R"({"id":123,"username":"a","country":"12","loginMethod":1})", true, "123", 12},
        {R"({"id":"77","country":""})", true, "77", -1},
        {R"({"id":"78","country":99999})", true, "78", -1},
        {R"({"username":"a"})", false, "", -1},
        {"", false, "", -1},
        {"{\"id\":\"12", false, "", -1},
        {"[1,2]", false, "", -1},
        {"\x01\xff garbage", false, "", -1},
    };
    for (const Case& c : cases)
    {
        // Each case gets an app of its own, so a player loaded by one case cannot show up in the
        // next.
        OnlineApp o;
        App& app = o.app();
        ASSERT_TRUE(writeFilePrivate(sessionFile(app), c.file));
        myParse::parseSessionTokenLoad(app);
        EXPECT_EQ(app.me.signedIn(), c.signedIn) << c.file;
        EXPECT_EQ(app.me.id, c.id) << c.file;
        // A missing country is folded into -1, so one comparison covers both hasCountry and the
        // value.
        EXPECT_EQ(app.me.hasCountry ? app.me.country : -1, c.country) << c.file;
        EXPECT_EQ(contents(sessionFile(app)), c.file) << "whatever was found stays as it was";
    }
}

TEST(Session, LogOffForgetsThePlayer)
{
    OnlineApp o;
    App& app = o.app();
    app.me = {.id = "5", .username = "ann", .loginMethod = 1};
    myParse::parseSessionTokenSave(app);
    // This score is kept under "unknown" and not under the player's id "5", and signing out has to
    // reset it as well.
    app.db.updateScoreLocal("unknown", 500);
    int done = 0;
    myParse::parseLogout(app, [&] { ++done; });
    // No step() comes before this check: for this account the callback has to run before
    // parseLogout returns.
    EXPECT_EQ(done, 1);
    EXPECT_FALSE(app.me.signedIn());
    EXPECT_EQ(app.me.username, "");
    EXPECT_FALSE(std::filesystem::exists(sessionFile(app)));
    EXPECT_EQ(app.db.readScore("unknown"), 0);
    // Saving has already traced a session line of its own, so the sign-out is the last one, marked
    // by a null id.
    EXPECT_EQ(o.named("session").back(),
              nlohmann::json({{"t", o.named("session").back()["t"]}, {"ev", "session"}, {"id", nullptr}}));
    EXPECT_TRUE(o.named("fb").empty()) << "a custom account has no social logout";
}

TEST(Session, RestartKeepsThePlayer)
{
    // This folder outlives the app in the inner block, which is gone before the game starts, so
    // the copied file is the only thing that carries the player over.
    TempDir data;
    {
        // What a sign-in leaves behind.
        HeadlessApp h;
        h.app().me = {
            .id = "20240101000000", .username = "ann", .country = 12, .hasCountry = true, .loginMethod = 1};
        myParse::parseSessionTokenSave(h.app());
        std::filesystem::copy_file(sessionFile(h.app()), data.path() + "/lq_st.txt");
    }
    // This starts the real executable as a separate process; its status is checked before its
    // trace, so a failed start is reported with its own error output.
    GameRun run = runGame({.script = "1000 quit\n", .dataDir = data.path()});
    ASSERT_EQ(run.status, 0) << run.stderrText;
    const auto me = run.first("me");
    ASSERT_FALSE(me.is_null());
    EXPECT_EQ(me["id"], "20240101000000");
    EXPECT_EQ(me["username"], "ann");
    EXPECT_EQ(me["country"], 12);
    EXPECT_EQ(me["loginMethod"], 1);
}

// With no token there is nothing to ask the server, so the check reports an expired session at
// once, inside the call, and an update is dropped.
TEST(ParseClient, WithoutATokenNothingIsSent)
{
    StandIn standIn;
    OnlineApp o;
    o.app().settings.set("PARSE_ENDPOINT", standIn.url("/1/"));
    int valid = 0, expired = 0;
    myParse::parseCheckSession(
        o.app(), [&] { ++valid; }, [&] { ++expired; });
    EXPECT_EQ(expired, 1) << "before it returns";
    myParse::parseUpdateUser(o.app(), "email", "a@b.c");
    o.step();
    EXPECT_EQ(valid, 0);
    EXPECT_TRUE(standIn.received().empty());
}

TEST(ParseClient, TokenHeadersAndStatusRules)
{
    StandIn standIn;
    OnlineApp o;
    App& app = o.app();
    app.settings.set("PARSE_ENDPOINT", standIn.url("/1/"));
    app.settings.set("PARSE_APP_ID", "A123");
    app.settings.set("PARSE_API_KEY", "K456");
    // The sessionToken in this reply is what the client keeps and sends with each later request in
    // this test.
    standIn.answer(R"({"objectId":"u1","sessionToken":"r:tok"})");
    myParse::parseRequest(app, "POST", "login", "{}", {});
    o.step();
    ASSERT_TRUE(myParse::parseHasSessionToken(app));

    struct Case
    {
        int status;
        std::string body;
        bool valid;
    };
    // Of these statuses, only 200 and 201 mean a valid session; the body does not need to say
    // anything. A refused check does not drop the token, because the requests after it must still
    // carry r:tok.
    for (const Case& c : std::vector<Case>{{200, "{}", true},
                                           {201, "{}", true},
                                           {400, R"({"code":101,"error":"invalid session token"})", false},
                                           {404, "", false},
                                           {500, "", false}})
    {
        standIn.answer(c.body, c.status);
        int valid = 0, expired = 0;
        myParse::parseCheckSession(
            app, [&] { ++valid; }, [&] { ++expired; });
        // With a token the answer arrives during step(), unlike the check without one, which
        // reports before it returns.
        EXPECT_EQ(valid + expired, 0) << "answers later";
        o.step();
        EXPECT_EQ(valid, c.valid ? 1 : 0) << c.status;
        EXPECT_EQ(expired, c.valid ? 0 : 1) << c.status;
    }
    app.me.id = "42";
    myParse::parseUpdateUser(app, "email", "ann@example.org");
    o.step();
    const auto got = standIn.received();
    // One login, five session checks and one update make seven.
    ASSERT_EQ(got.size(), 7u);
    EXPECT_EQ(got[1].method, "GET");
    EXPECT_EQ(got[1].path, "/1/users/me");
    EXPECT_EQ(got.back().method, "PUT");
    EXPECT_EQ(got.back().path, "/1/users/42");
    EXPECT_EQ(nlohmann::json::parse(got.back().body), nlohmann::json({{"email", "ann@example.org"}}));
    // The loop starts at 1 because request 0 is the login, sent before there was a token.
    for (size_t i = 1; i < got.size(); ++i)
    {
        EXPECT_EQ(got[i].header("X-Parse-Application-Id"), "A123");
        EXPECT_EQ(got[i].header("X-Parse-REST-API-Key"), "K456");
        EXPECT_EQ(got[i].header("X-Parse-Session-Token"), "r:tok");
        EXPECT_EQ(got[i].header("Content-Type"), "application/json");
    }
    EXPECT_FALSE(got[0].has("X-Parse-Session-Token"));

    // A check that gets no answer at all also means the session is gone; sign-out forgets the token.
    DroppingPort dropping;
    app.settings.set("PARSE_ENDPOINT", dropping.url("/1/"));
    int expired = 0;
    myParse::parseCheckSession(app, {}, [&] { ++expired; });
    o.step();
    EXPECT_EQ(expired, 1);
    myParse::parseLogout(app);
    EXPECT_FALSE(myParse::parseHasSessionToken(app));
}

} // namespace

namespace
{
// The value is replaced up to the next & or the end of the body, even when it is empty, so
// "pwd=&x=1" becomes "pwd=***&x=1". Only a real field counts: the encoded "a%26pwd%3Dx" is part of
// a player's name and stays whole.
TEST(TraceMask, PasswordValuesNeverReachTheTrace)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"&player1=ann&pwd=0123abcd", "&player1=ann&pwd=***"},
        {"id=1&player1=a%26pwd%3Dx&country=NULL&fbID=NULL&pwd=secret", "id=1&player1=a%26pwd%3Dx&country=NULL&fbID=NULL&pwd=***"},
        {"pwd=&x=1", "pwd=***&x=1"},
        {"id=0&type=2&world=1", "id=0&type=2&world=1"},
        {"", ""},
    };
    for (const auto& [body, masked] : cases)
        EXPECT_EQ(mh::maskFormField(body, "pwd"), masked) << body;
}
} // namespace
