#include "app/scenes.h"
#include "social/entry_points.h"

namespace mh
{

void registerSocialModules(App& app)
{
    app.analytics.setFile(app.options.documentsDir + "/analytics.jsonl");

    // The paid edition (and a player who removed the ads) never starts advertising.
    if (app.info[INFO_REMOVE_ADS] == 1)
        return;
    myAds::initAds(app);
    myAds::startInterstitialTimer(app, 60000);
    // The exit event also stops advertising: the app's own handling first, then cleanUp.
    auto appHandler = app.engine.onSystemEvent;
    app.engine.onSystemEvent = [&app, appHandler](SystemEvent e)
    {
        if (appHandler)
            appHandler(e);
        if (e == SystemEvent::Exit)
            myAds::cleanUp(app);
    };
}

} // namespace mh
