// Stand-ins for the social and advertising modules that are not built yet. Each says in the trace that it
// did nothing.

#include "social/entry_points.h"

namespace mh
{

namespace
{
void todo(App& app, const char* what)
{
    app.engine.trace().write("todo", {{"what", what}});
}
} // namespace

namespace mySocial
{
void shareFacebook(App& app)
{
    todo(app, "shareFacebook");
}
void shareTwitter(App& app)
{
    todo(app, "shareTwitter");
}
void shareEmail(App& app)
{
    todo(app, "shareEmail");
}
void shareSMS(App& app)
{
    todo(app, "shareSMS");
}
} // namespace mySocial

namespace myCrossPromotion
{
void show(App& app)
{
    todo(app, "myCrossPromotion.show");
}
} // namespace myCrossPromotion

namespace myAds
{
void maybeFullscreenAdMob(App& app)
{
    todo(app, "maybeFullscreenAdMob");
}
} // namespace myAds

} // namespace mh
