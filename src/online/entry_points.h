#pragma once
// What the menus call of the online services: the session check before the leaderboard, the way into
// the leaderboard, and the invite-friends dialog. Until a service is built its entry is a no-op that
// says so in the trace ("todo").

#include "app/app.h"

#include <functional>

namespace mh
{

namespace myParse
{
/// Checks the signed-in player's session; exactly one of the callbacks runs, now or when the check answers.
void parseCheckSession(App& app, std::function<void()> onValid, std::function<void()> onExpired);
} // namespace myParse

namespace myNewFacebook
{
/// Opens the invite-friends dialog.
void inviteFriendsDialog(App& app);
} // namespace myNewFacebook

/// Goes to the leaderboard with a fade of 500 ms (the loading indicator stays until its query answers).
void gotoLeaderboard(App& app);

} // namespace mh
