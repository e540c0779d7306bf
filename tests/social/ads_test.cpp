#include "app/run_counts.h"
#include "fixtures/loopback_server.h"
#include "social/social_fixture.h"

using namespace mh;
using mh::test::LoopbackServer;
using mh::test::SocialApp;

namespace
{

/// A list server that answers with an empty list.
struct EmptyList
{
    EmptyList()
    {
        server.server().Post("/ourGames3.php", [](const httplib::Request&, httplib::Response& res)
                             { res.set_content("[]", "application/json"); });
        server.start();
    }
    LoopbackServer server;
};

/// Ends a run at the result scene: a total above the stored best when newBest, else below it.
void reachResult(SocialApp& h, bool newBest)
{
    App& app = h.app();
    const long long best = app.db.readScore("unknown");
    const RunCounts counts{newBest ? static_cast<int>(best / COUNTER_WEIGHTS.time + 1) : 0};
    app.engine.scenes().gotoScene(SCENE_DECLARE_RESULT, ANIM_FADE, 500, {{"counts", counts}});
    h.stepMs(700);
}

} // namespace

TEST(Ads, InterstitialsFollowTheScheduleOnTheEngineClock)
{
    EmptyList list;
    SocialApp h;
    App& app = h.app();
    app.settings.set("PROMO_LIST_URL", list.server.url("/"));
    registerMenuScenes(app);
    registerSocialModules(app);
    app.db.updateScoreLocal("unknown", 100);
    ASSERT_EQ(myAds::interstitialDue(app), false);

    struct Result
    {
        double at; // ms since start-up
        bool newBest;
        bool asks;
    } results[] = {
        {30000, false, false},  // the first 60 s show none
        {61000, true, false},   // a new best shows none, and the due ad waits ...
        {75000, false, true},   // ... for this result
        {150000, false, false}, // within 120 s of the request
        {196000, false, true},  // 121 s after it
    };
    size_t shown = 0;
    for (const Result& r : results)
    {
        h.stepMs(r.at - h.engine().now());
        reachResult(h, r.newBest);
        const size_t now = h.lines("ads", {{"call", "show"}}).size();
        EXPECT_EQ(now - shown, r.asks ? 1u : 0u) << r.at;
        shown = now;
        // Whatever was asked failed on this desktop and opened the list; close it for the next run.
        if (myCrossPromotion::isOpen(app))
        {
            h.stepMs(7000);
            h.tap(BUTTON_BACK);
            h.stepMs(600);
        }
        EXPECT_FALSE(myCrossPromotion::isOpen(app)) << r.at;
    }
    auto show = h.lines("ads", {{"call", "show"}}).at(0);
    EXPECT_EQ(show["kind"], "interstitial");
    EXPECT_EQ(show["x"], 0);
    EXPECT_EQ(show["testMode"], false);
}

TEST(Ads, AFailedInterstitialLeavesTheCrossPromotionListOpen)
{
    EmptyList list;
    SocialApp h;
    App& app = h.app();
    app.settings.set("PROMO_LIST_URL", list.server.url("/"));
    registerSocialModules(app);
    h.stepMs(60100);
    myAds::maybeFullscreenAdMob(app);
    EXPECT_TRUE(app.loadingPage) << "Please wait... is up while the provider answers";
    h.stepMs(1000);
    EXPECT_FALSE(app.loadingPage);
    ASSERT_TRUE(myCrossPromotion::isOpen(app));
    EXPECT_TRUE(app.isCreateScene);
    ASSERT_EQ(h.lines("ads", {{"call", "event"}, {"kind", "interstitial"}, {"error", true}}).size(), 1u);

    // A second failure while the list is up (show while open) changes nothing.
    const size_t requests = h.lines("http", {{"method", "POST"}}).size();
    myCrossPromotion::show(app);
    h.stepMs(100);
    EXPECT_EQ(h.lines("http", {{"method", "POST"}}).size(), requests);
    EXPECT_EQ(h.lines("promo", {{"open", true}, {"rows", 0}}).size(), 2u) << "one opening, one empty reply";
}

TEST(Ads, NoNetworkOrRemovedAdsNeverAsk)
{
    for (bool removed : {false, true})
    {
        SocialApp h;
        App& app = h.app();
        if (removed)
            app.info[INFO_REMOVE_ADS] = 1;
        else
            h.engine().http().setOnline(false);
        registerSocialModules(app);
        h.engine().http().setOnline(true);
        h.stepMs(61000);
        myAds::maybeFullscreenAdMob(app);
        h.stepMs(100);
        EXPECT_TRUE(h.lines("ads", {{"call", "init"}}).empty()) << removed;
        if (removed)
        {
            EXPECT_FALSE(myAds::interstitialDue(app).has_value());
            EXPECT_TRUE(h.lines("ads", {{"call", "show"}}).empty());
        }
        else
        {
            // Offline at start-up: the ad still becomes due and asks the provider, which was never
            // set up and so never answers; the player taps "Please wait..." away.
            auto show = h.lines("ads", {{"call", "show"}});
            ASSERT_EQ(show.size(), 1u);
            EXPECT_EQ(show[0]["error"], "not initialised");
            EXPECT_TRUE(app.loadingPage);
            EXPECT_FALSE(myCrossPromotion::isOpen(app));
        }
    }
}
