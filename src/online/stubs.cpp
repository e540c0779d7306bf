// Stand-ins for the online services that are not built yet. Each says in the trace that it did nothing.

#include "online/entry_points.h"
#include "toolkit/widgets.h"

namespace mh
{

namespace myParse
{
void parseCheckSession(App& app, std::function<void()>, std::function<void()> onExpired)
{
    // Without the account layer nobody holds a session token, and a check without a token reports an
    // expired session at once, without a request.
    app.engine.trace().write("todo", {{"what", "parseCheckSession"}});
    if (onExpired)
        onExpired();
}
} // namespace myParse

namespace myNewFacebook
{
void inviteFriendsDialog(App& app)
{
    app.engine.trace().write("todo", {{"what", "inviteFriendsDialog"}});
}
} // namespace myNewFacebook

void gotoLeaderboard(App& app)
{
    if (app.engine.scenes().hasScene(SCENE_LEADERBOARD))
    {
        app.engine.scenes().gotoScene(SCENE_LEADERBOARD, ANIM_FADE, 500);
        return;
    }
    // No leaderboard yet: the indicator would otherwise cover the screen for good.
    app.engine.trace().write("todo", {{"what", "leaderboard"}});
    removeLoading(app);
}

} // namespace mh
