#pragma once
// What the rest of the game calls of the social and advertising modules: sharing, the cross-promotion
// list and the interstitials.

#include "app/app.h"
#include "social/social_state.h"

#include <optional>
#include <string>
#include <vector>

namespace mh
{

namespace mySocial
{
/// Shares the game on Facebook (the link dialog on devices without a share sheet).
void shareFacebook(App& app);
/// Tweets the invitation, authorising the game with Twitter first when it holds no access token.
void shareTwitter(App& app);
/// Opens the mail program with the invitation.
void shareEmail(App& app);
/// Opens the SMS composer with the invitation, or says that the device has none.
void shareSMS(App& app);
} // namespace mySocial

namespace myCrossPromotion
{
/// Name of the layer's group in the engine's top layer while it exists.
inline constexpr const char* PROMO_LAYER = "crossPromotion";
/// Opens the list of the maker's other games unless it is open.
void show(App& app);
/// The games of a list reply, the picture paths after folder; false with a reason when the reply is
/// not a list. At most thirty games, their texts cut to what a row shows.
bool parseGames(const std::string& body, const std::string& folder, std::vector<PromoGame>& out,
                std::string& error);
/// Whether the layer exists (opening, open or closing).
bool isOpen(App& app);
} // namespace myCrossPromotion

namespace myAds
{
/// Sets the ad provider up (with network only); the interstitial becomes due.
void initAds(App& app);
/// Makes the interstitial not due and due again after ms (a running timer is replaced).
void startInterstitialTimer(App& app, double ms = 120000);
/// Asks for an interstitial when one is due and the device is online.
void maybeFullscreenAdMob(App& app);
/// Stops the timer and hides whatever the provider shows.
void cleanUp(App& app);
/// Whether the next result may show an interstitial; nullopt before start-up touched it.
std::optional<bool> interstitialDue(App& app);
} // namespace myAds

} // namespace mh
