#pragma once
// What the menus call of the online services: the session check before the leaderboard, the way into
// the leaderboard, and the invite-friends dialog.

#include "app/app.h"
#include "online/facebook.h"
#include "online/session.h"

namespace mh
{

/// Goes to the leaderboard with a fade of 500 ms (the loading indicator stays until its query answers).
void gotoLeaderboard(App& app);

} // namespace mh
