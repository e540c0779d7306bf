#pragma once
// The social network's SDK as the game uses it: an active flag, the current access token, login with
// an optional permission list, a Graph request, the share and invite dialogs, logout and the install
// report. Everything returns at once; what follows arrives as events to the listener of the last login,
// on the event loop.
//
// Two implementations: the desktop one speaks to the network's web endpoints (device login, Graph,
// web dialogs in the system browser); the scripted one delivers the events a test or the harness lists.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mh
{

class Engine;
class Trace;

/// An event of the SDK: a session change, a Graph request's result or a dialog closing.
struct FacebookEvent
{
    std::string type;     ///< "session", "request" or "dialog"
    std::string phase;    ///< session: "login", "loginFailed", "loginCancelled", "logout"
    std::string token;    ///< session "login": the access token
    double expiration = 0; ///< session "login": seconds since the epoch when the token ends
    std::string response; ///< failure text, the request's reply (JSON on success), the dialog's result
    bool isError = false;    ///< request
    bool didComplete = false; ///< dialog
};

using FacebookListener = std::function<void(const FacebookEvent&)>;

/// The current access token and what it allows.
struct FacebookAccessToken
{
    std::string token;
    double expiration = 0;
    std::vector<std::string> grantedPermissions;
};

/// Parameters of a Graph request or a dialog, in the order given.
using FacebookParams = std::vector<std::pair<std::string, std::string>>;

class FacebookSdk
{
public:
    virtual ~FacebookSdk() = default;

    /// True once the SDK has finished initialising.
    virtual bool isActive() const = 0;
    /// The token of the current login, or none.
    virtual std::optional<FacebookAccessToken> getCurrentAccessToken() const = 0;
    /// Starts a login; appId may be empty (the SDK's own). Session events go to the listener, which
    /// also receives the request and dialog events that follow.
    virtual void login(const std::string& appId, FacebookListener listener,
                       const std::vector<std::string>& permissions) = 0;
    /// A Graph request (path "me", method "GET", ...); a "request" event follows.
    virtual void request(const std::string& path, const std::string& method, const FacebookParams& params) = 0;
    /// Shows a dialog ("link" or "requests"); a "dialog" event follows when it closes.
    virtual void showDialog(const std::string& action, const FacebookParams& params) = 0;
    /// Ends the login.
    virtual void logout() = 0;
    /// Reports the app's activation (install tracking).
    virtual void publishInstall() = 0;
};

/// What the desktop SDK shows while a device login waits for the player: the code to type and where
/// to type it, with a way to give up. The game draws it; cancel() ends the login in "loginCancelled".
struct FacebookDevicePrompt
{
    std::function<void(const std::string& userCode, const std::string& verificationUrl,
                       std::function<void()> cancel)>
        show;
    /// Takes the panel away (login ended one way or another).
    std::function<void()> hide;
};

/// Addresses and keys of the desktop SDK (all from the game's settings).
struct FacebookDesktopConfig
{
    std::string appId;         ///< the app id
    std::string clientToken;   ///< the app's client token; with appId empty or this empty the SDK is not active
    std::string graphUrl;      ///< Graph API base, ending in "/"
    std::string deviceUrl;     ///< device-login base, ending in "/" ("device/login" and "device/login_status" follow)
    std::string dialogUrl;     ///< web dialogs base, ending in "/" ("dialog/feed", "dialog/apprequests" follow)
    std::string tokenFile;     ///< where the token and its expiry are kept between runs
};

/// The desktop SDK over the engine's HTTP layer and browser.
/// The token a token file's text holds; none when it lacks a text token or a numeric expiry (a
/// number, or a text of one). Permissions that are no texts are left out.
std::optional<FacebookAccessToken> decodeFacebookToken(const std::string& text);

std::unique_ptr<FacebookSdk> makeDesktopFacebook(Engine& engine, FacebookDesktopConfig config,
                                                 FacebookDevicePrompt prompt);

/// What the scripted SDK answers, read from JSON:
///   {"active": true,
///    "token": {"token": "T", "expiration": 0, "permissions": ["public_profile"]},   (optional: logged in at start)
///    "login":  [{"phase": "login", "token": "T", "expiration": 0, "permissions": [...]}, ...],
///    "request": [{"isError": false, "response": "{\"id\":\"1\"}"}, ...],
///    "dialog": [{"didComplete": true, "response": ""}, ...]}
/// Each login, Graph request or dialog takes the next entry of its list (in the next engine step);
/// a call whose list is used up gets no event. A "login" event sets the current token.
struct FacebookScript
{
    bool active = true;
    std::optional<FacebookAccessToken> token;
    std::vector<FacebookEvent> logins;
    std::vector<std::vector<std::string>> loginPermissions; ///< granted permissions of each login entry
    std::vector<FacebookEvent> requests;
    std::vector<FacebookEvent> dialogs;
};

/// Parses a script (see FacebookScript); false with a reason.
bool parseFacebookScript(const std::string& json, FacebookScript& out, std::string& error);

/// The scripted SDK; events are delivered on the engine's next step through its timers.
std::unique_ptr<FacebookSdk> makeScriptedFacebook(Engine& engine, FacebookScript script);

} // namespace mh
