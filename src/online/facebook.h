#pragma once
// The social network for the game: sharing a link and inviting friends through the SDK's dialogs,
// after making sure a login with the publishing permission exists, and the install report. The SDK
// itself is app.facebook (created on first use: the desktop one unless a test or the harness set one).

#include "app/app.h"
#include "platform/vendors/facebook.h"

#include <optional>
#include <string>

namespace mh
{

namespace myNewFacebook
{

/// Shares a link through the "link" dialog.
void shareLinkDialog(App& app, const std::string& name, const std::string& link, const std::string& description,
                     const std::string& picture);
/// Invites friends through the "requests" dialog ("Invite Friends" / "Download this great game!" when absent).
void inviteFriendsDialog(App& app, const std::optional<std::string>& title = std::nullopt,
                         const std::optional<std::string>& message = std::nullopt);
/// Makes sure a login with "publish_actions" exists, then runs the pending dialog.
void enforceFacebookLogin(App& app);
/// The SDK's install report.
void publishInstall(App& app);

} // namespace myNewFacebook

/// Where a player's profile picture is fetched: GRAPH_URL + id + "/picture?width=150&height=150"; empty
/// for none ("", "0", "NULL") and for an id that is not all digits (a row's id never changes the address beyond its own place).
std::string profilePictureUrl(App& app, const std::string& fbID);

/// The app's SDK (created on first use), with every call and event written to the trace.
FacebookSdk& facebookSdk(App& app);
/// SDK calls as the game makes them: each writes its "fb" trace line, and the listener's events
/// their "fb-event" lines.
void fbLogin(App& app, const std::string& appId, FacebookListener listener,
             const std::vector<std::string>& permissions);
void fbRequest(App& app, const std::string& path, const std::string& method, const FacebookParams& params);
void fbDialog(App& app, const std::string& action, const FacebookParams& params);
void fbLogout(App& app);

} // namespace mh
