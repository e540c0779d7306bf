/*
 * Binds three scene names to factories holding app by reference, so app must outlive every later
 * call to them.
 */
#include "app/scenes.h"
#include "game/scenes.h"

namespace mh
{

void registerGameScenes(App& app)
{
    SceneManager& scenes = app.engine.scenes();
    scenes.registerScene(SCENE_GAME, [&app] { return makeGameScene(app); });
    scenes.registerScene(SCENE_TUTORIAL, [&app] { return makeTutorialScene(app); });
    scenes.registerScene(SCENE_HOW_TO_PLAY, [&app] { return makeHowToPlayScene(app); });
}

} // namespace mh
