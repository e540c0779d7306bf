// Full-screen interstitials at the end of a run, at most one every 120 s and none in the first 60 s:
//
//   | due   | becomes                                                           |
//   | unset | true in initAds (with network), false when start-up starts 60 s   |
//   | false | true when the timer fires                                         |
//   | true  | false when a result asks for an ad (and a 120 s timer starts)     |
//
// The 120 s count from the request, not from the ad's closing. A due ad waits for the next result.
// An interstitial that fails opens the cross-promotion list in its place.

#include "social/entry_points.h"
#include "social/social_state.h"
#include "toolkit/services.h"
#include "toolkit/widgets.h"

namespace mh::myAds
{
namespace
{

void setDue(App& app, bool due)
{
    SocialState& s = socialState(app);
    if (s.interstitialDue == due)
        return;
    s.interstitialDue = due;
    app.engine.trace().write("ad-due", {{"due", due}});
}

std::string adUnitId(App& app)
{
    return app.settings.text(app.engine.native().isApple() ? "AD_UNIT_INTERSTITIAL_APPLE"
                                                           : "AD_UNIT_INTERSTITIAL_ANDROID");
}

void onAdEvent(App& app, const AdEvent& e)
{
    if (e.type != "interstitial")
        return;
    removeLoading(app);
    if (e.isError)
        myCrossPromotion::show(app);
}

} // namespace

void initAds(App& app)
{
    // Without network the provider stays uninitialised for the rest of the run.
    if (!isNetworkOn(app))
        return;
    setDue(app, true);
    app.ads.init("admob", adUnitId(app), [&app](const AdEvent& e) { onAdEvent(app, e); });
}

void startInterstitialTimer(App& app, double ms)
{
    SocialState& s = socialState(app);
    app.engine.timers().cancel(s.interstitialTimer);
    setDue(app, false);
    s.interstitialTimer = app.engine.timers().after(ms,
                                                    [&app]
                                                    {
                                                        socialState(app).interstitialTimer = {};
                                                        setDue(app, true);
                                                    });
}

void maybeFullscreenAdMob(App& app)
{
    if (!isNetworkOn(app))
        return;
    if (socialState(app).interstitialDue != true)
        return;
    startInterstitialTimer(app);
    showLoading(app, "Please wait...", {}, true);
    app.ads.show("interstitial", 0, 0, adUnitId(app), false);
}

void cleanUp(App& app)
{
    SocialState& s = socialState(app);
    app.engine.timers().cancel(s.interstitialTimer);
    s.interstitialTimer = {};
    app.ads.hide();
}

std::optional<bool> interstitialDue(App& app)
{
    return socialState(app).interstitialDue;
}

} // namespace mh::myAds
