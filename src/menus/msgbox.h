#pragma once
// The message box: the game's own modal dialog, shown as the overlay scene SCENE_MSGBOX by showMsgBox.

#include "app/app.h"

#include <memory>

namespace mh
{

/// The message box overlay (parameters "title", "text", "tip" and "fnc").
std::unique_ptr<Scene> makeMsgBoxScene(App& app);

} // namespace mh
