#pragma once
// The invitation texts and the addresses the share buttons build from them.

#include "app/app.h"

#include <string>

namespace mh::mySocial
{

inline constexpr const char* SHARE_TITLE = "Pim & Tuk: Mirrorhop";
inline constexpr const char* SHARE_MESSAGE = "Can you beat my score in this great game!?";
/// Name of the Twitter PIN panel's group in the engine's top layer while it is up.
inline constexpr const char* PIN_PANEL = "twitterPin";

/// The link to the game for this build's store.
std::string shareLink(App& app);
/// The status update: title, ".", message, " ", link (no blank after the full stop).
std::string tweetText(App& app);
/// A mailto: address without recipient, subject and body percent-encoded (UTF-8).
std::string mailtoAddress(const std::string& subject, const std::string& body);

} // namespace mh::mySocial
