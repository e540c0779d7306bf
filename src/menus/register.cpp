/*
 * Links the three menu scene names to factories that build each scene on request; they hold the
 * app by reference, so it must outlive them.
 */
#include "app/scenes.h"
#include "menus/scenes.h"

namespace mh
{

void registerMenuScenes(App& app)
{
    SceneManager& scenes = app.engine.scenes();
    scenes.registerScene(SCENE_MAIN_MENU, [&app] { return makeMainMenuScene(app); });
    scenes.registerScene(SCENE_DECLARE_RESULT, [&app] { return makeResultScene(app); });
    scenes.registerScene(SCENE_MSGBOX, [&app] { return makeMsgBoxScene(app); });
}

} // namespace mh
