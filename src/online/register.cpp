/*
 * Ties five online scene names to lambdas that make a new scene on each call; they hold app by
 * reference, so it must outlive the scene manager's use of them.
 */
#include "app/scenes.h"
#include "online/scenes.h"

namespace mh
{

void registerOnlineScenes(App& app)
{
    SceneManager& scenes = app.engine.scenes();
    scenes.registerScene(SCENE_LEADERBOARD, [&app] { return makeLeaderboardScene(app); });
    scenes.registerScene(SCENE_LOGIN_MENU, [&app] { return makeLoginMenuScene(app); });
    scenes.registerScene(SCENE_LOGIN, [&app] { return makeLoginScene(app); });
    scenes.registerScene(SCENE_CREATE_ACCOUNT, [&app] { return makeCreateAccountScene(app); });
    scenes.registerScene(SCENE_CHOOSE_COUNTRY, [&app] { return makeChooseCountryScene(app); });
}

} // namespace mh
