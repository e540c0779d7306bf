// The share wrapper and the social sign-in through the scripted SDK, and the desktop SDK against a
// loopback stand-in of the network's device-login, permissions and Graph endpoints.
#include "online/facebook.h"
#include "online/online_fixture.h"
#include "online/session.h"
#include "online/standin.h"

#include <sys/stat.h>

namespace
{
using namespace mh;
using namespace mh::test;
using Json = nlohmann::json;

// Turns a test's JSON into the answers of the scripted SDK. A parse error is reported with EXPECT
// because ASSERT needs a function that returns void, so the test goes on with whatever was read.
FacebookScript script(const std::string& json)
{
    FacebookScript s;
    std::string error;
    EXPECT_TRUE(parseFacebookScript(json, s, error)) << error;
    return s;
}

/// The "fb" lines of the trace without their time stamps.
std::vector<Json> calls(const OnlineApp& o)
{
    std::vector<Json> out;
    // Taken by value because the erases below change it. Without its time stamp and event name a
    // line can be compared with a whole object, so an extra key in a call is noticed.
    for (Json line : o.named("fb"))
    {
        line.erase("t");
        line.erase("ev");
        out.push_back(line);
    }
    return out;
}

TEST(ShareWrapper, LoginAsNeededThenTheDialog)
{
    const Json link = {{"call", "dialog"},
                       {"dialog", "link"},
                       {"params", {{"name", "N"}, {"link", "L"}, {"description", "D"}, {"picture", "P"}}}};
    struct Case
    {
        std::string script;
        std::vector<Json> calls;
    };
    const std::vector<Case> cases = {
        // No login yet: a login without a permission list, then the dialog on its "login".
        {R"({"login":[{"phase":"login","token":"T"}],"dialog":[{"didComplete":true}]})",
         {{{"call", "login"}, {"permissions", Json::array()}}, link}},
        // Logged in without the publishing permission: a login asking for it.
        {R"({"token":{"permissions":["public_profile"]},"login":[{"phase":"login","token":"T"}],"dialog":[{}]})",
         {{{"call", "login"}, {"permissions", {"publish_actions"}}}, link}},
        // With it: the dialog at once.
        {R"({"token":{"permissions":["publish_actions"]},"dialog":[{}]})", {link}},
    };
    for (const Case& c : cases)
    {
        OnlineApp o;
        o.app().facebook = makeScriptedFacebook(o.engine(), script(c.script));
        myNewFacebook::shareLinkDialog(o.app(), "N", "L", "D", "P");
        // Checked before the step, because the step delivers the script's answers and the end of
        // the dialog takes the indicator away.
        EXPECT_TRUE(o.loadingUp());
        o.step();
        EXPECT_EQ(calls(o), c.calls) << c.script;
        EXPECT_TRUE(o.alertTitles().empty());
    }
}

TEST(ShareWrapper, InviteDefaultsAndTheWaysALoginEnds)
{
    {
        OnlineApp o;
        o.app().facebook = makeScriptedFacebook(
            o.engine(), script(R"({"login":[{"phase":"login","token":"T"}],"dialog":[{}]})"));
        myNewFacebook::inviteFriendsDialog(o.app());
        o.step();
        ASSERT_EQ(calls(o).size(), 2u);
        EXPECT_EQ(calls(o)[1]["params"],
                  Json({{"title", "Invite Friends"}, {"message", "Download this great game!"}}));
        EXPECT_FALSE(o.loadingUp()) << "the dialog's end takes the indicator away";
        const auto events = o.named("fb-event");
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0]["type"], "session");
        EXPECT_EQ(events[0]["phase"], "login");
        EXPECT_EQ(events[1]["type"], "dialog");
    }
    struct Case
    {
        std::string script;
        bool loadingStays;
        std::vector<std::string> alerts;
    };
    // Of these endings the cancelled login alone takes the indicator away. An inactive SDK and an
    // unknown phase show an alert, while a failed login and a logout leave the indicator up
    // without a message. None of them may go on to the dialog.
    for (const Case& c : std::vector<Case>{
             {R"({"active":false})", true, {"FACEBOOK ERROR"}},
             {R"({"login":[{"phase":"loginCancelled"}]})", false, {}},
             {R"({"login":[{"phase":"loginFailed","response":"no"}]})", true, {}},
             {R"({"login":[{"phase":"logout"}]})", true, {}},
             {R"({"login":[{"phase":"somethingElse"}]})", true, {"LOGIN ERROR"}},
         })
    {
        OnlineApp o;
        o.app().facebook = makeScriptedFacebook(o.engine(), script(c.script));
        myNewFacebook::inviteFriendsDialog(o.app(), std::string("T"), std::string("M"));
        o.step();
        EXPECT_EQ(o.loadingUp(), c.loadingStays) << c.script;
        EXPECT_EQ(o.alertTitles(), c.alerts) << c.script;
        for (const Json& call : calls(o))
            EXPECT_NE(call["call"], "dialog") << c.script;
    }
}

class SignIn : public ::testing::Test
{
protected:
    StandIn server;
    OnlineApp o{server.url("/")};
    App& app() { return o.app(); }
    // The SDK has to be in place before the sign-in starts, and the indicator goes up first
    // because the tests judge an ending by whether it is still there. Eight steps give the two
    // logins, the profile request and the server's replies time to follow one another.
    void start(const std::string& json)
    {
        app().facebook = makeScriptedFacebook(o.engine(), script(json));
        o.enter(SCENE_MAIN_MENU);
        showLoading(app(), CONNECTING, {}, true);
        myParse::doFacebookFirstLogin(app());
        o.step(8);
    }
    // Answers for the whole way: a login without permissions (token A), one for the profile (token
    // B), then the profile itself. Json(profile).dump() quotes and escapes the text, so {"id":"1"}
    // becomes a string inside the script and not a nested object.
    static std::string logins(const std::string& profile)
    {
        return R"({"login":[{"phase":"login","token":"A"},{"phase":"login","token":"B"}],"request":[{"response":)" +
               Json(profile).dump() + "}]}";
    }
};

TEST_F(SignIn, NewAccountIsCreatedUnderTheSocialIdAndChoosesACountry)
{
    server.answers("/checkUser.php", {{200, "NONE"}});
    server.answers("/createUser.php", {{200, "OK\n"}});
    start(logins(R"({"id":"1234567890","name":"Pat Q","email":"pat@example.org"})"));
    EXPECT_EQ(app().me.id, "1234567890");
    EXPECT_EQ(app().me.username, "Pat Q");
    EXPECT_EQ(app().me.fbID, "") << "cleared once the account exists";
    EXPECT_EQ(app().me.email, "pat@example.org");
    EXPECT_EQ(app().me.loginMethod, 2);
    EXPECT_EQ(o.engine().scenes().currentName(), SCENE_CHOOSE_COUNTRY);
    const auto got = server.received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].body, "&id=1234567890");
    // The social id serves as id, fbID and pwd at once, and the country is NULL because none has
    // been picked yet.
    EXPECT_EQ(got[1].body, "id=1234567890&player1=Pat+Q&country=NULL&fbID=1234567890&pwd=1234567890");
    auto fb = calls(o);
    ASSERT_EQ(fb.size(), 3u);
    EXPECT_EQ(fb[0], Json({{"call", "login"}, {"permissions", Json::array()}}));
    EXPECT_EQ(fb[1], Json({{"call", "login"}, {"permissions", {"public_profile"}}}));
    EXPECT_EQ(fb[2]["call"], "graph");
    EXPECT_EQ(o.named("session").size(), 1u);
    std::string text;
    readFile(app().options.documentsDir + "/lq_st.txt", text);
    // The quotes belong to the search: a token would stand in the file as a whole JSON string,
    // while a bare A or B could turn up inside other text.
    EXPECT_EQ(text.find("\"A\""), std::string::npos) << "the file holds no token";
    EXPECT_EQ(text.find("\"B\""), std::string::npos) << "the file holds no token";
}

TEST_F(SignIn, ExistingAccountTakesTheServersIdAndAFailedCheckCountsAsOne)
{
    // The reply is "e2" followed by the account's id, so "e2777" gives 777, which takes the place
    // of the social id.
    server.answers("/checkUser.php", {{200, "e2777"}});
    start(logins(R"({"id":"1234567890"})"));
    EXPECT_EQ(app().me.id, "777");
    EXPECT_EQ(app().me.username, "1234567890") << "no name: the id";
    EXPECT_EQ(app().me.email, "");
    EXPECT_EQ(o.engine().scenes().currentName(), SCENE_CHOOSE_COUNTRY);

    DroppingPort dropping;
    app().settings.set("LEADERBOARD_SERVER_URL", dropping.url());
    // A fresh player who already has a country. The last scene depends on it: without a country
    // the sign-in ends in the country list, as above, and with one it ends in the leaderboard.
    app().me = {.country = 12, .hasCountry = true};
    start(logins(R"({"id":"99","name":"Z"})"));
    // A check without a reply is treated like an account that exists: the alert appears, yet the
    // social id 99 is kept and the sign-in goes through.
    EXPECT_EQ(o.alertTitles(), std::vector<std::string>{"E21"});
    EXPECT_EQ(app().me.id, "99");
    EXPECT_EQ(o.engine().scenes().currentName(), SCENE_LEADERBOARD)
        << "with a country, straight to the board";
    EXPECT_FALSE(o.loadingUp());
}

TEST_F(SignIn, EveryWayItStops)
{
    struct Case
    {
        std::string script;
        std::vector<std::string> alerts;
        bool loadingStays;
    };
    // The rows follow the sign-in step by step: the first login, the second, then the profile
    // request. The first login may lack a token, but a second one without it is an error. In the
    // last two rows the profile has no id or is not JSON; no alert comes and the indicator stays.
    const std::vector<Case> cases = {
        {R"({"login":[{"phase":"loginFailed","response":"r1"}]})", {"Error1"}, false},
        {R"({"login":[{"phase":"loginCancelled"}]})", {}, false},
        {R"({"login":[{"phase":"login"},{"phase":"login"}]})", {"Error2"}, false},
        {R"({"login":[{"phase":"login"},{"phase":"loginFailed","response":"r3"}]})", {"Error3"}, false},
        {R"({"login":[{"phase":"login"},{"phase":"loginCancelled"}]})", {}, false},
        {R"({"login":[{"phase":"login"},{"phase":"login","token":"B"}],"request":[{"isError":true,"response":"bad"}]})",
         {"Error4"},
         false},
        {R"({"login":[{"phase":"login"},{"phase":"login","token":"B"}],"request":[{"response":"{\"name\":\"x\"}"}]})",
         {},
         true},
        {R"({"login":[{"phase":"login"},{"phase":"login","token":"B"}],"request":[{"response":"<html>"}]})",
         {},
         true},
    };
    for (const Case& c : cases)
    {
        // The cases share one app and the alerts are read from its trace, so the trace is emptied
        // and the player reset before each case.
        o.trace.clear();
        app().me = {.id = "5", .loginMethod = 2};
        start(c.script);
        EXPECT_EQ(o.alertTitles(), c.alerts) << c.script;
        EXPECT_EQ(o.loadingUp(), c.loadingStays) << c.script;
        removeLoading(app());
        o.stepMs(700);
    }
    EXPECT_TRUE(server.received().empty()) << "none of them reached the server";
}

TEST_F(SignIn, GraphErrorSignsOut)
{
    app().db.updateScoreLocal("unknown", 9);
    app().me = {.id = "5", .loginMethod = 2};
    start(
        R"({"login":[{"phase":"login"},{"phase":"login","token":"B"}],"request":[{"isError":true,"response":"bad"}]})");
    EXPECT_FALSE(app().me.signedIn());
    EXPECT_EQ(app().db.readScore("unknown"), 0);
    EXPECT_EQ(calls(o).back(), Json({{"call", "logout"}}));
}

TEST_F(SignIn, NameTakenAsksToTryAgain)
{
    server.answers("/checkUser.php", {{200, "NONE"}});
    // Here "e2" stands alone. From createUser.php it means that the name is taken, whereas
    // checkUser.php puts the id of a known account behind it.
    server.answers("/createUser.php", {{200, "e2"}});
    start(logins(R"({"id":"1","name":"Taken"})"));
    EXPECT_EQ(o.alertTitles(), std::vector<std::string>{"Error"});
    EXPECT_EQ(o.named("alert")[0]["message"], "Please try again.");
    EXPECT_EQ(o.engine().scenes().currentName(), SCENE_MAIN_MENU);
}

/// The network's endpoints as the desktop SDK meets them.
class Desktop : public ::testing::Test
{
protected:
    StandIn net;
    OnlineApp o;
    App& app() { return o.app(); }
    // What the SDK reported and what the prompt showed, filled in by the callbacks from listener()
    // and sdk(). The prompt's cancel function is kept as well, so that a test can call it at a
    // later moment.
    std::vector<FacebookEvent> events;
    std::vector<std::string> shown;
    std::function<void()> cancel;
    int hidden = 0;

    std::string tokenFile() { return app().options.documentsDir + "/fb_token.json"; }
    std::unique_ptr<FacebookSdk> sdk(const std::string& clientToken = "CT")
    {
        FacebookDesktopConfig c{.appId = "1000000000000001",
                                .clientToken = clientToken,
                                .graphUrl = net.url("/g/"),
                                .deviceUrl = net.url("/g/"),
                                .dialogUrl = net.url("/w/"),
                                .tokenFile = tokenFile()};
        FacebookDevicePrompt p;
        p.show = [this](const std::string& code, const std::string& url, std::function<void()> c)
        {
            shown = {code, url};
            cancel = std::move(c);
        };
        p.hide = [this] { ++hidden; };
        return makeDesktopFacebook(o.engine(), c, p);
    }
    FacebookListener listener()
    {
        return [this](const FacebookEvent& e) { events.push_back(e); };
    }
    // The code holds for 30 seconds and is polled every 5, so stepping 5100 ms gets past one poll.
    // The permissions reply has one granted and one declined entry, and the declined one must not
    // end up in the token's list.
    void deviceLogin(std::vector<StandIn::Answer> statuses)
    {
        net.answers(
            "/g/device/login",
            {{200, R"({"code":"DEV","user_code":"AB12CD","verification_uri":"https://example.org/device",)"
                   R"("expires_in":30,"interval":5})"}});
        net.answers("/g/device/login_status", std::move(statuses));
        net.answers("/g/me/permissions",
                    {{200, R"({"data":[{"permission":"public_profile","status":"granted"},)"
                           R"({"permission":"publish_actions","status":"declined"}]})"}});
    }
    // Status 400 with an error body, yet not the end of the login: the SDK keeps polling after
    // this reply.
    static StandIn::Answer pending()
    {
        return {400, R"({"error":{"message":"pending","code":31,"error_subcode":1349174}})"};
    }
};

TEST_F(Desktop, DeviceLoginKeepsTheTokenForTheNextRun)
{
    deviceLogin({pending(), {200, R"({"access_token":"TOKEN-XYZ","expires_in":3600})"}});
    auto fb = sdk();
    ASSERT_TRUE(fb->isActive());
    fb->login("", listener(), {"public_profile"});
    o.step();
    EXPECT_EQ(shown, (std::vector<std::string>{"AB12CD", "https://example.org/device"}));
    EXPECT_EQ(o.named("open-url").at(0)["url"], "https://example.org/device");
    EXPECT_TRUE(events.empty());
    o.stepMs(5100);
    EXPECT_TRUE(events.empty()) << "still pending after one poll";
    o.stepMs(5100);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].phase, "login");
    EXPECT_EQ(events[0].token, "TOKEN-XYZ");
    EXPECT_EQ(hidden, 1);
    ASSERT_TRUE(fb->getCurrentAccessToken());
    EXPECT_EQ(fb->getCurrentAccessToken()->grantedPermissions, std::vector<std::string>{"public_profile"});

    const auto got = net.received();
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(got[0].path, "/g/device/login");
    EXPECT_EQ(got[0].body, "scope=public_profile");
    // Before there is a user token the app identifies itself with its id and client token joined
    // by a bar. The permissions request at the end uses the user's token instead.
    EXPECT_EQ(got[0].header("Authorization"), "Bearer 1000000000000001|CT");
    EXPECT_EQ(got[1].body, "code=DEV");
    EXPECT_EQ(got.back().path, "/g/me/permissions");
    EXPECT_EQ(got.back().header("Authorization"), "Bearer TOKEN-XYZ");

    struct stat st
    {
    };
    ASSERT_EQ(stat(tokenFile().c_str(), &st), 0);
    // The mask drops the file type bits. 0600 lets the owner alone read and write the token.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The next run has the token at once, and a login answers at once.
    fb.reset();
    // Forgetting the earlier requests lets the empty list below prove that the saved token was
    // enough and the network was not asked.
    net.clear();
    auto again = sdk();
    ASSERT_TRUE(again->getCurrentAccessToken());
    again->login("", listener(), {});
    o.step();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].phase, "login");
    EXPECT_TRUE(net.received().empty());

    // The profile request carries the token in a header, never in the address.
    net.answers("/g/me", {{200, R"({"id":"42","name":"Pat"})"}});
    again->request("me", "GET", {{"fields", "id,name,email"}});
    o.step();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2].type, "request");
    EXPECT_FALSE(events[2].isError);
    EXPECT_EQ(Json::parse(events[2].response)["id"], "42");
    EXPECT_EQ(net.received().back().query, "fields=id,name,email");
    EXPECT_EQ(net.received().back().header("Authorization"), "Bearer TOKEN-XYZ");

    // A Graph error is a request event with the error's text.
    net.answers("/g/me", {{400, R"({"error":{"message":"Invalid OAuth access token.","code":190}})"}});
    again->request("me", "GET", {{"fields", "id,name,email"}});
    o.step();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_TRUE(events[3].isError);
    EXPECT_EQ(events[3].response, "Invalid OAuth access token.");

    again->logout();
    EXPECT_FALSE(again->getCurrentAccessToken());
    EXPECT_FALSE(std::filesystem::exists(tokenFile()));

    // The trace covers the whole test, with its logins, requests and the Graph error. The client
    // token is searched for with its bar, since CT alone could occur in other text.
    for (const Json& line : o.trace)
    {
        EXPECT_EQ(line.dump().find("TOKEN-XYZ"), std::string::npos) << line.dump();
        EXPECT_EQ(line.dump().find("|CT"), std::string::npos) << line.dump();
    }
}

TEST_F(Desktop, RefusalExpiryTransportFailureAndCancel)
{
    struct Case
    {
        const char* what;
        std::vector<StandIn::Answer> statuses;
        std::string response;
    };
    // The first two replies end the login with the network's own text. In the last case the polls
    // bring nothing until the 30 seconds of the code are over, and the text then comes from the
    // SDK.
    const std::vector<Case> cases = {
        {"refused",
         {{400, R"({"error":{"message":"The user declined.","code":31,"error_subcode":1349173}})"}},
         "The user declined."},
        {"code expired",
         {{400, R"({"error":{"message":"This request has expired.","code":31,"error_subcode":1349152}})"}},
         "This request has expired."},
        {"never answered in time", {pending()}, "The login code has expired."},
    };
    for (const Case& c : cases)
    {
        events.clear();
        deviceLogin(c.statuses);
        auto fb = sdk();
        fb->login("", listener(), {});
        o.step();
        // 40 seconds go well past the code's 30. Exactly one event may follow, as a login that has
        // ended must not report a second time.
        o.stepMs(40000);
        ASSERT_EQ(events.size(), 1u) << c.what;
        EXPECT_EQ(events[0].phase, "loginFailed") << c.what;
        EXPECT_EQ(events[0].response, c.response) << c.what;
        EXPECT_FALSE(fb->getCurrentAccessToken()) << c.what;
    }

    events.clear();
    deviceLogin({pending()});
    auto fb = sdk();
    fb->login("", listener(), {});
    o.step();
    // Calling an empty std::function would throw, so the prompt must have handed one over. The 12
    // seconds after the cancel cover two poll times and would show an event that still came in
    // late.
    ASSERT_TRUE(cancel);
    cancel();
    o.stepMs(12000);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].phase, "loginCancelled");

    events.clear();
    DroppingPort dropping;
    FacebookDesktopConfig broken{.appId = "1",
                                 .clientToken = "CT",
                                 .graphUrl = dropping.url("/"),
                                 .deviceUrl = dropping.url("/"),
                                 .dialogUrl = dropping.url("/"),
                                 .tokenFile = ""};
    auto down = makeDesktopFacebook(o.engine(), broken, {});
    down->login("", listener(), {});
    o.step();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].phase, "loginFailed");
    EXPECT_FALSE(events[0].response.empty());

    // Without a client token the SDK is not active.
    EXPECT_FALSE(sdk("")->isActive());
}

TEST_F(Desktop, RepliesOfTheWrongShapeAreReadAsFarAsTheyGoAndOnlyWebPagesOpen)
{
    struct Case
    {
        const char* what;
        std::string login, status;
        std::string opened; // what the browser is sent to
        const char* phase;  // how the login ends once the status answers
    };
    const std::string granted = R"({"access_token":"T","expires_in":"3600"})";
    const std::string textSubcode = R"({"error":{"message":"Slow down.","error_subcode":"1349172"}})";
    // A number written as text is still read, and an interval or expiry of another type does not
    // stop the login. A page address that is missing, no text or not a web page gives way to the
    // fixed one. The code 5 is no text, so the login fails before the browser opens. An empty
    // phase means that no event may come.
    const std::vector<Case> cases = {
        {"interval as text", R"({"code":"D","user_code":"U","interval":"5","expires_in":"30"})", granted,
         "https://www.facebook.com/device", "login"},
        {"interval and expiry of other types", R"({"code":"D","user_code":"U","interval":[5],"expires_in":null})",
         granted, "https://www.facebook.com/device", "login"},
        {"a file address", R"({"code":"D","user_code":"U","verification_uri":"file:///etc/passwd"})", granted,
         "https://www.facebook.com/device", "login"},
        {"an address that is no text", R"({"code":"D","user_code":"U","verification_uri":7})", granted,
         "https://www.facebook.com/device", "login"},
        {"a sub-code as text", R"({"code":"D","user_code":"U","interval":1})", textSubcode,
         "https://www.facebook.com/device", ""},
        {"a code that is no text", R"({"code":5,"user_code":"U"})", granted, "", "loginFailed"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        events.clear();
        shown.clear();
        o.trace.clear();
        net.answers("/g/device/login", {{200, c.login}});
        net.answers("/g/device/login_status", {{c.status.find("error") != std::string::npos ? 400 : 200, c.status}});
        net.answers("/g/me/permissions", {{200, R"({"data":[{"permission":"public_profile","status":7}]})"}});
        auto fb = sdk();
        fb->login("", listener(), {});
        o.step();
        const auto opened = o.named("open-url");
        if (c.opened.empty())
            EXPECT_TRUE(opened.empty());
        else
        {
            ASSERT_EQ(opened.size(), 1u);
            EXPECT_EQ(opened[0]["url"], c.opened);
            EXPECT_EQ(shown.at(1), c.opened) << "the panel shows where the browser went";
        }
        o.stepMs(6000);
        if (*c.phase)
        {
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].phase, c.phase);
        }
        else
            EXPECT_TRUE(events.empty()) << "a slow-down keeps the login waiting";
        // A token saved by this case would let the next login answer at once, without the device
        // request under test, so the file is removed before the next SDK is made.
        fb.reset();
        std::filesystem::remove(tokenFile());
    }
}

TEST_F(Desktop, ATokenFileOfTheWrongShapeIsIgnoredAndTheGameGoesOn)
{
    // Each text fails in its own way: a token missing or not a string, an expiry that is null or a
    // word, a list instead of an object, a byte that is not JSON. 4e9 lies far ahead, so in that
    // row the token's type alone decides.
    for (const char* text : {R"({"expiration":null})", R"({"token":"T","expiration":null})",
                             R"({"token":5,"expiration":4e9})", R"({"token":"T","expiration":"soon"})", "[1]", "\x01"})
    {
        writeFilePrivate(tokenFile(), text);
        auto fb = sdk();
        EXPECT_FALSE(fb->getCurrentAccessToken()) << text;
    }
    // The expiry lies far in the future, so the token counts. The 1 among the permissions is
    // skipped and the name behind it is kept.
    writeFilePrivate(tokenFile(), R"({"token":"T","expiration":"4000000000","permissions":[1,"public_profile"]})");
    auto fb = sdk();
    ASSERT_TRUE(fb->getCurrentAccessToken()) << "an expiry written as text still counts";
    EXPECT_EQ(fb->getCurrentAccessToken()->grantedPermissions, std::vector<std::string>{"public_profile"});
}

TEST_F(Desktop, DialogsOpenInTheBrowser)
{
    auto fb = sdk();
    // showDialog takes no listener, so the login is what gives the SDK one. The list is emptied
    // afterwards to leave the dialog's event alone in it.
    fb->login("", listener(), {});
    o.step();
    events.clear();
    fb->showDialog("requests", {{"title", "Invite Friends"}, {"message", "Download this great game!"}});
    o.step();
    const auto opened = o.named("open-url");
    ASSERT_FALSE(opened.empty());
    // The kind "requests" becomes apprequests in the path. The parameters keep the order they were
    // given in, with blanks as plus signs and the exclamation mark as %21.
    EXPECT_EQ(opened.back()["url"], net.url("/w/dialog/apprequests") +
                                        "?app_id=1000000000000001&display=page&title=Invite+Friends&message="
                                        "Download+this+great+game%21");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().type, "dialog");
    EXPECT_FALSE(events.back().didComplete);
}

TEST_F(Desktop, SignsInThroughTheStandInAndTheRealServer)
{
    ServerProcess server(0, 1, {"--graph-url", net.url("/g/")}); // the server asks the same stand-in
    app().settings.set("LEADERBOARD_SERVER_URL", server.url());
    app().settings.set("GRAPH_URL", net.url("/g/"));
    deviceLogin({{200, R"({"access_token":"TOKEN-XYZ","expires_in":3600})"}});
    net.answers("/g/me", {{200, R"({"id":"1234567890","name":"Pat Q","email":"pat@example.org"})"}});
    net.answers("/g/1234567890/picture", {{200, "PNGDATA"}});
    app().facebook = sdk();
    o.enter(SCENE_MAIN_MENU);
    showLoading(app(), CONNECTING, {}, true);
    myParse::doFacebookFirstLogin(app());
    o.step();
    o.stepMs(5100);
    o.step(10);
    EXPECT_EQ(app().me.id, "1234567890");
    EXPECT_EQ(app().me.username, "Pat Q");
    EXPECT_EQ(app().me.loginMethod, 2);
    EXPECT_EQ(o.engine().scenes().currentName(), SCENE_CHOOSE_COUNTRY);
    EXPECT_TRUE(o.alertTitles().empty());

    // Signed in again later: the server knows the account, and its picture comes from the Graph address.
    app().me = {};
    showLoading(app(), CONNECTING, {}, true);
    myParse::doFacebookFirstLogin(app());
    // No 5100 ms are needed this time: the SDK still holds the token, so the logins answer without
    // a poll.
    o.step(10);
    EXPECT_EQ(app().me.id, "1234567890");
    EXPECT_EQ(app().me.fbID, "1234567890") << "an existing account keeps its social id";
    const std::string url = profilePictureUrl(app(), app().me.fbID);
    EXPECT_EQ(url, net.url("/g/1234567890/picture?width=150&height=150"));
    std::string body;
    o.engine().http().get(url, [&](const HttpReply& r) { body = r.body; });
    o.step();
    EXPECT_EQ(body, "PNGDATA");
    // The id becomes part of the address's path, so it has to be a plain number: "0a" and "1 2"
    // are not, and "../1" or "1/picture?x=" would change the path. "0" and "NULL" stand for no
    // social account. The result is an empty address.
    for (const std::string bad : {"", "NULL", "0", "0a", "../1", "1/picture?x=", "1 2"})
        EXPECT_EQ(profilePictureUrl(app(), bad), "") << bad;
}

} // namespace
