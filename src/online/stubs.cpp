// The way into the leaderboard while its scene may not be registered.

#include "online/entry_points.h"
#include "toolkit/widgets.h"

namespace mh
{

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
