#pragma once
// The online scenes: the leaderboard, the login menu, the custom sign-in, the account creation and the
// country list, one file each.

#include "app/app.h"

#include <functional>
#include <memory>

namespace mh
{

class TextField;

std::unique_ptr<Scene> makeLeaderboardScene(App& app);
std::unique_ptr<Scene> makeLoginMenuScene(App& app);
std::unique_ptr<Scene> makeLoginScene(App& app);
std::unique_ptr<Scene> makeCreateAccountScene(App& app);
std::unique_ptr<Scene> makeChooseCountryScene(App& app);

/// A near-white line 6 units thick across the whole screen (margins included) at canvas y.
Line& addScreenLine(App& app, Group& group, float y);

/// A menu button that flies in: a picture button with the online scenes' defaults (800 ms after 600 ms).
Group& flyInButton(App& app, Group& group, TouchListener listener, const char* shape, const char* icon,
                   float width, float height, float x, float y, const char* colorCode, float fromX,
                   float fromY, float rotation = 0);

/// The touch rule of the scenes' buttons: a button marked done ignores touches; touch began takes the focus,
/// brings the button to the front and clicks; touch ended on the focused button releases the focus and,
/// when the finger lifts on the button, calls onRelease with it.
bool buttonTouch(App& app, const TouchEvent& e, const std::function<void(DisplayObject&)>& onRelease);

/// Shows or hides an input field of an account scene (the trace's "field" line names it).
void showField(App& app, TextField& field, const char* name, bool visible);

/// Marks every element of the group done and tweens it with `to` over ms (in-out quadratic); once the last
/// has finished, and after that frame's tweens, runs then (if the group still exists).
void finishElements(App& app, Group& group, TweenTargets to, double ms, std::function<void()> then);

/// Every element of the group shrinks to nothing over 300 ms, then `then` runs (see finishElements).
void shrinkElements(App& app, Group& group, std::function<void()> then);

/// The account scenes' way back: the keyboard goes, the login menu slides in and the event is sent.
void backToLoginMenu(App& app, const char* event);

/// A timer that checks every 100 ms, while the scene is current, whether the loading indicator has gone;
/// the first time it has, `then` runs and the checks stop. Cancel it on exit.
TimerHandle whenIndicatorGone(App& app, const char* scene, std::function<void()> then);

/// The back button of the online scenes: a dark circle at (50, 50) that flies in from (-250, 5) turning once.
Group& addBackButton(App& app, Group& group, TouchListener listener);

} // namespace mh
