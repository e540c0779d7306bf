#pragma once
// Leaves the current scene for an empty one before a test's app goes, so that scenes holding
// characters are destroyed while the app they refer to still exists.

#include "fixtures/headless_app.h"

namespace mh::test
{

inline void leaveScene(HeadlessApp& h)
{
    SceneManager& scenes = h.engine().scenes();
    if (!scenes.hasScene("blank"))
        scenes.registerScene("blank", [] { return std::make_unique<Scene>(); });
    scenes.gotoScene("blank");
    scenes.hideOverlay();
    h.stepMs(50);
}

} // namespace mh::test
