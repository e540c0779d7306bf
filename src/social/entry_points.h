#pragma once
// What the menus call of the social and advertising modules: sharing, the cross-promotion list and the
// interstitials. Until a module is built its entry is a no-op that says so in the trace ("todo").

#include "app/app.h"

namespace mh
{

namespace mySocial
{
/// Shares the game on Facebook.
void shareFacebook(App& app);
/// Shares the game on Twitter.
void shareTwitter(App& app);
/// Shares the game by e-mail.
void shareEmail(App& app);
/// Shares the game by SMS.
void shareSMS(App& app);
} // namespace mySocial

namespace myCrossPromotion
{
/// Opens the list of the maker's other games unless it is open.
void show(App& app);
} // namespace myCrossPromotion

namespace myAds
{
/// Shows an interstitial when one is due.
void maybeFullscreenAdMob(App& app);
} // namespace myAds

} // namespace mh
