/*
 * Checks sharing by e-mail, SMS, Facebook and Twitter by starting a share in a headless app and
 * reading the trace lines, alerts and screens that follow. For Twitter a local HTTP server plays
 * the three signed steps: request token, access token, then the post. It recomputes the signature
 * of each request with the secret that belongs to that step, and records what was posted. The app
 * has to be pointed at that server with configure before a share starts. The access token file in
 * the documents folder links one share to the next: with it the PIN step is skipped.
 */
#include "fixtures/display_tree.h"
#include "fixtures/loopback_server.h"
#include "platform/vendors/facebook.h"
#include "platform/backends/files/files.h"
#include "platform/vendors/oauth1.h"
#include "platform/core/url_encoding.h"
#include "social/share.h"
#include "social/social_fixture.h"

#include <filesystem>
#include <mutex>
#include <regex>

#include <sys/stat.h>

using namespace mh;
using mh::test::LoopbackServer;
using mh::test::SocialApp;

namespace
{

// The three secrets are long and distinct, so that a search of the trace for any of them cannot
// match by chance.
constexpr const char* CONSUMER_SECRET = "consumerSecretThatMustStayHidden";
constexpr const char* REQUEST_SECRET = "requestSecretThatMustStayHidden";
constexpr const char* ACCESS_SECRET = "accessSecretThatMustStayHidden";

/// The Twitter endpoints on loopback. Every request's signature is checked with the secrets the
/// client should have used; a wrong one is refused with 401 like the real service does.
struct TwitterStandIn
{
    // Registers the handlers before the server starts. They run on the server's threads, not the
    // test's, which is why the recorded results are written under the mutex.
    TwitterStandIn()
    {
        auto& s = server.server();
        s.Post("/oauth/request_token",
               [this](const httplib::Request& req, httplib::Response& res)
               {
                   // There is no token yet at this step, so the signature is made with an empty
                   // token secret.
                   auto oauth = check(req, "/oauth/request_token", "");
                   if (oauth.empty() || field(oauth, "oauth_callback") != "oob")
                       return refuse(res);
                   res.set_content(std::string("oauth_token=req-token&oauth_token_secret=") + REQUEST_SECRET +
                                       "&oauth_callback_confirmed=true",
                                   "text/plain");
               });
        s.Post("/oauth/access_token",
               [this](const httplib::Request& req, httplib::Response& res)
               {
                   // From here the signature must use the secret handed out by the previous step.
                   // The PIN travels as oauth_verifier, so a wrong PIN is refused here although
                   // its signature is right.
                   auto oauth = check(req, "/oauth/access_token", REQUEST_SECRET);
                   if (oauth.empty() || field(oauth, "oauth_token") != "req-token" ||
                       field(oauth, "oauth_verifier") != "1234")
                       return refuse(res);
                   res.set_content(std::string("oauth_token=acc-token&oauth_token_secret=") + ACCESS_SECRET +
                                       "&user_id=1&screen_name=pim",
                                   "text/plain");
               });
        s.Post("/1.1/statuses/update.json",
               [this](const httplib::Request& req, httplib::Response& res)
               {
                   auto oauth = check(req, "/1.1/statuses/update.json", ACCESS_SECRET);
                   if (oauth.empty() || field(oauth, "oauth_token") != "acc-token")
                       return refuse(res);
                   std::lock_guard<std::mutex> lock(mutex);
                   // The text is recorded before the answer is chosen, so statuses also holds
                   // tweets that were answered with 500 or 401.
                   statuses.push_back(field(parseFormFields(req.body), "status"));
                   res.status = postStatus;
                   res.set_content(postStatus == 200 ? "{\"id\":1}" : "{\"errors\":[{\"code\":187}]}",
                                   "application/json");
               });
        server.start();
    }

    // Returns the first value stored under name, or an empty string when there is none, so a
    // missing parameter fails the comparisons in the handlers like a wrong one.
    static std::string field(const OAuthParams& params, const std::string& name)
    {
        for (const auto& [k, v] : params)
            if (k == name)
                return v;
        return {};
    }
    static void refuse(httplib::Response& res)
    {
        res.status = 401;
        res.set_content("{\"errors\":[{\"code\":32}]}", "application/json");
    }

    /// The request's protocol parameters when its signature is right, else none.
    OAuthParams check(const httplib::Request& req, const std::string& path, const std::string& tokenSecret)
    {
        OAuthParams oauth;
        const std::string header = req.get_header_value("Authorization");
        // Picks the name="value" pairs out of the header. The leading "OAuth " has no such form
        // and is skipped here; it is checked separately below.
        static const std::regex param(R"re(([a-z_]+)="([^"]*)")re");
        for (auto it = std::sregex_iterator(header.begin(), header.end(), param);
             it != std::sregex_iterator(); ++it)
        {
            // The HTTP library may already have decoded the header: a "+" is then a plus, never a blank.
            std::string value = (*it)[2];
            // A base64 signature can contain a plus, which formDecode would turn into a blank.
            // Writing it as %2B first makes "a+b" come out as "a+b". The search resumes at the
            // same position, which now holds the percent sign, so it cannot loop.
            for (size_t at = value.find('+'); at != std::string::npos; at = value.find('+', at))
                value.replace(at, 1, "%2B");
            oauth.emplace_back((*it)[1], formDecode(value));
        }
        // The signature cannot be part of the text it signs, so it is set apart. The form fields
        // of the body are signed together with the header parameters, so a tweet changed on the
        // way would no longer match.
        OAuthParams signedParams;
        std::string signature;
        for (const auto& p : oauth)
        {
            if (p.first == "oauth_signature")
                signature = p.second;
            else
                signedParams.push_back(p);
        }
        for (const auto& p : parseFormFields(req.body))
            signedParams.push_back(p);
        const std::string expected = oauthSignature(oauthBaseString("POST", server.url(path), signedParams),
                                                    CONSUMER_SECRET, tokenSecret);
        // The prefix, the consumer key and a nonce of 32 characters are required besides the
        // signature. Failing any of them counts in badSignatures and returns an empty list, which
        // the handlers answer with 401.
        const bool ok = header.rfind("OAuth ", 0) == 0 &&
                        field(oauth, "oauth_consumer_key") == "consumerkey" &&
                        field(oauth, "oauth_nonce").size() == 32 && signature == expected;
        std::lock_guard<std::mutex> lock(mutex);
        if (!ok)
            ++badSignatures;
        return ok ? oauth : OAuthParams{};
    }

    // Settings belong to one app, so this is needed again for every new SocialApp, before its
    // first Twitter share.
    void configure(App& app)
    {
        app.settings.set("TWITTER_CONSUMER_KEY", "consumerkey");
        app.settings.set("TWITTER_CONSUMER_SECRET", CONSUMER_SECRET);
        app.settings.set("TWITTER_REQUEST_TOKEN_URL", server.url("/oauth/request_token"));
        app.settings.set("TWITTER_AUTHORIZE_URL", server.url("/oauth/authorize"));
        app.settings.set("TWITTER_ACCESS_TOKEN_URL", server.url("/oauth/access_token"));
        app.settings.set("TWITTER_API_URL", server.url("/1.1"));
        app.settings.set("TWITTER_POST_PATH", "/statuses/update.json");
    }

    std::mutex mutex;
    // The answer to the next post, set by the test for each case.
    int postStatus = 200;
    int badSignatures = 0;
    std::vector<std::string> statuses;
    // Declared last and so destroyed first, while the mutex and the lists its handlers use still
    // exist.
    LoopbackServer server;
};

std::string tokenFile(App& app)
{
    return app.options.documentsDir + "/tw_access.json";
}

bool pinPanelUp(SocialApp& h)
{
    return findTopMost(h.engine().topLayer(), "twitter-pin") != nullptr;
}

} // namespace

TEST(Share, TweetTextAndMailtoAddress)
{
    SocialApp h;
    EXPECT_EQ(mySocial::tweetText(h.app()),
              "Pim & Tuk: Mirrorhop.Can you beat my score in this great game!? https://mirrorhop.invalid/");
    EXPECT_EQ(mySocial::mailtoAddress("Tom & Jérôme", "a=b?c d"),
              "mailto:?subject=Tom%20%26%20J%C3%A9r%C3%B4me&body=a%3Db%3Fc%20d");
    mySocial::shareEmail(h.app());
    auto opened = h.lines("open-url");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0]["url"],
              "mailto:?subject=Can%20you%20beat%20my%20score%20in%20this%20great%20game%21%3F"
              "&body=Pim%20%26%20Tuk%3A%20Mirrorhop%3A%20https%3A%2F%2Fmirrorhop.invalid%2F");
    EXPECT_EQ(h.lines("share", {{"via", "email"}}).size(), 1u);
}

TEST(Share, OfflineSharesSayNoNetworkAndSmsIsNotSupported)
{
    for (bool online : {false, true})
    {
        SocialApp h;
        // Overrides the online state that the fixture sets. The SMS answer has to be the same in
        // both rounds; the other three ways are tried only offline.
        h.engine().http().setOnline(online);
        mySocial::shareSMS(h.app());
        auto alerts = h.lines("alert");
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0]["title"], "Info");
        EXPECT_EQ(alerts[0]["message"], "SMS is not supported/setup on this device.");
        EXPECT_EQ(alerts[0]["buttons"], nlohmann::json::array({"OK"}));
        if (online)
            continue;
        mySocial::shareFacebook(h.app());
        mySocial::shareTwitter(h.app());
        mySocial::shareEmail(h.app());
        EXPECT_EQ(h.lines("alert", {{"title", INFO}, {"message", NO_NET}}).size(), 3u);
        EXPECT_TRUE(h.lines("share").empty());
        EXPECT_TRUE(h.lines("open-url").empty());
    }
}

TEST(Share, FacebookOpensTheLinkDialog)
{
    SocialApp h;
    FacebookScript script;
    script.token = FacebookAccessToken{"T", 0, {"public_profile", "publish_actions"}};
    script.dialogs.push_back({"dialog", "", "", 0, "", false, true});
    // Replaces the app's Facebook object before the share starts, so that the dialog is answered
    // from the script.
    h.app().facebook = makeScriptedFacebook(h.engine(), script);
    mySocial::shareFacebook(h.app());
    h.stepMs(50);
    EXPECT_EQ(h.lines("share", {{"via", "facebook"}}).size(), 1u);
    EXPECT_EQ(h.lines("fb", {{"call", "dialog"}, {"dialog", "link"}}).size(), 1u);
}

TEST(Share, WithoutTheirKeysFacebookAndTwitterAreNotActiveAndLeaveNoDeadScreen)
{
    SocialApp h; // the shipped settings: no client token, no Twitter keys
    App& app = h.app();
    mySocial::shareFacebook(app);
    h.stepMs(50);
    EXPECT_EQ(h.lines("alert", {{"title", "FACEBOOK ERROR"}, {"message", "Not active yet!"}}).size(), 1u);
    // The indicator stays up behind the alert, so the alert has to be answered before the
    // indicator can go.
    h.engine().native().pressAlertButton(0);
    h.stepMs(600);
    EXPECT_FALSE(app.loadingPage) << "the indicator goes with the alert";

    mySocial::shareTwitter(app);
    h.stepMs(600);
    EXPECT_EQ(h.lines("alert", {{"title", "TWITTER ERROR"}, {"message", "Not active yet!"}}).size(), 1u);
    EXPECT_FALSE(app.loadingPage);
    EXPECT_TRUE(h.lines("http").empty()) << "no request that could not be authorised";
}

TEST(Share, TwitterAuthorisesWithThePinAndPosts)
{
    // One server serves all cases, so badSignatures and statuses add up over the loop. The app is
    // new in each case, so no token carries over and the PIN panel has to appear every time.
    TwitterStandIn twitter;
    // Only "1234" is accepted as the PIN. A failed post keeps the token when the answer is 500,
    // since the token is still good, but a 401 means it no longer works and its file must go.
    struct Case
    {
        const char* name;
        const char* pin; // nullptr: Cancel
        int postStatus;
        bool posted, tokenKept;
    } cases[] = {
        {"authorised", "1234", 200, true, true},        {"PIN refused", "0000", 200, false, false},
        {"cancelled", nullptr, 200, false, false},      {"post failed", "1234", 500, false, true},
        {"token withdrawn", "1234", 401, false, false},
    };
    for (const Case& c : cases)
    {
        SocialApp h;
        App& app = h.app();
        twitter.configure(app);
        twitter.postStatus = c.postStatus;
        mySocial::shareTwitter(app);
        EXPECT_TRUE(app.loadingPage) << c.name;
        h.stepMs(50);
        ASSERT_TRUE(pinPanelUp(h)) << c.name;
        // The field lies on the screen, in the middle of the panel, where what is typed shows.
        const Bounds field = findTopMost(h.engine().topLayer(), "twitter-pin")->worldBounds();
        EXPECT_GE(field.xMin, 0) << c.name;
        EXPECT_LE(field.xMax, app.Global.screenWidth) << c.name;
        EXPECT_NEAR((field.xMin + field.xMax) / 2, app.Global.screenWidth / 2, 0.5) << c.name;
        EXPECT_EQ(
            test::dialogFaults(h.engine().describe(*findTopMost(h.engine().topLayer(), mySocial::PIN_PANEL)),
                               "TWITTER", app.Global.screenWidth),
            std::vector<std::string>{});
        EXPECT_EQ(h.lines("open-url", {{"url", twitter.server.url("/oauth/authorize?oauth_token=req-token")}})
                      .size(),
                  1u);
        // A null pin takes the Cancel button; otherwise the PIN is typed and submitted like
        // keyboard input.
        if (c.pin)
        {
            h.engine().typeText(c.pin);
            h.engine().submitText();
        }
        else
            h.tap("Cancel");
        h.stepMs(600);
        EXPECT_FALSE(pinPanelUp(h)) << c.name;
        EXPECT_FALSE(app.loadingPage) << c.name;
        EXPECT_EQ(h.lines("alert", {{"title", "Pim&Tuk"}, {"message", "Tweet posted!"}}).size(),
                  c.posted ? 1u : 0u)
            << c.name;
        EXPECT_EQ(std::filesystem::exists(tokenFile(app)), c.tokenKept) << c.name;
        // This step reports only whether a PIN was entered. "0000" therefore still gives ok, and
        // its refusal comes with the access token request.
        EXPECT_EQ(h.lines("twitter", {{"step", "authorize"}, {"ok", c.pin != nullptr}}).size(), 1u) << c.name;
        if (c.tokenKept)
        {
            struct stat st
            {
            };
            ASSERT_EQ(stat(tokenFile(app).c_str(), &st), 0);
            // The mask drops the file type bits. What remains must be read and write for the owner
            // alone, because the file holds the access token.
            EXPECT_EQ(st.st_mode & 0777, 0600u) << c.name;
        }
        // The whole trace of the case is searched, so a secret must not appear in any field of any
        // line.
        for (const auto& line : h.trace)
            for (const char* secret : {CONSUMER_SECRET, REQUEST_SECRET, ACCESS_SECRET})
                EXPECT_EQ(line.dump().find(secret), std::string::npos) << line.dump();
    }
    // The refused PIN and the 500 and 401 answers do not count here, because their requests were
    // signed correctly.
    EXPECT_EQ(twitter.badSignatures, 0) << "every request was signed with the right secrets";
    EXPECT_EQ(twitter.statuses.at(0), mySocial::tweetText(SocialApp().app()));
}

TEST(Share, ASecondShareAfterARestartPostsAtOnce)
{
    TwitterStandIn twitter;
    // Carries the token file from the first app to the second, which has a documents folder of its
    // own. It is read while the first app still exists.
    std::string saved;
    {
        SocialApp first;
        twitter.configure(first.app());
        mySocial::shareTwitter(first.app());
        first.stepMs(50);
        first.engine().typeText("1234");
        first.engine().submitText();
        first.stepMs(100);
        ASSERT_TRUE(readFile(tokenFile(first.app()), saved));
    }
    SocialApp second;
    twitter.configure(second.app());
    // The file must be in place before the share starts, or the second app would ask for a PIN
    // again.
    ASSERT_TRUE(writeFilePrivate(tokenFile(second.app()), saved));
    mySocial::shareTwitter(second.app());
    second.stepMs(50);
    EXPECT_TRUE(second.lines("twitter", {{"step", "request-token"}}).empty());
    EXPECT_TRUE(second.lines("open-url").empty()) << "no authorisation page";
    EXPECT_EQ(second.lines("twitter", {{"step", "post"}, {"ok", true}}).size(), 1u);
    EXPECT_EQ(second.lines("alert", {{"message", "Tweet posted!"}}).size(), 1u);
    // One tweet from each app, so the second one really reached the server with the saved token.
    EXPECT_EQ(twitter.statuses.size(), 2u);
}
