#pragma once
// The menu scenes: main menu, result and the message box overlay.

#include "app/app.h"

#include <memory>

namespace mh
{

std::unique_ptr<Scene> makeMainMenuScene(App& app);
std::unique_ptr<Scene> makeResultScene(App& app);
std::unique_ptr<Scene> makeMsgBoxScene(App& app);

} // namespace mh
