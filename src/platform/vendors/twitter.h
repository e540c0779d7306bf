#pragma once
// A Twitter client with OAuth 1.0a. A desktop has no web view to watch, so authorising uses the
// out-of-band form of the three-legged flow:
//
//   | step          | what happens                                                            |
//   | request-token | POST to the request-token address with the callback "oob"               |
//   | authorize     | the authorisation page opens in the browser; the game asks for its PIN  |
//   | access-token  | POST with the PIN as oauth_verifier; the token and secret are kept       |
//   | post          | POST of the status update, signed with the access token                  |
//
// The access token and its secret live in a file of the data folder (owner-only, written whole) and
// the next client picks them up, so a later share posts at once. No secret reaches a log or the trace.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace mh
{

class Engine;

/// Addresses and keys (all from the game's settings).
struct TwitterConfig
{
    std::string consumerKey, consumerSecret;
    std::string callback = "oob";
    std::string requestTokenUrl; ///< e.g. https://api.twitter.com/oauth/request_token
    std::string authorizeUrl;    ///< the page the player allows the game on ("?oauth_token=" follows)
    std::string accessTokenUrl;
    std::string apiUrl;   ///< the API's base address, e.g. https://api.twitter.com/1.1
    std::string postPath; ///< e.g. /statuses/update.json
    std::string tokenFile;
};

/// "authorised", "posted" or "failed" (with the reply or the reason).
struct TwitterEvent
{
    std::string phase;
    std::string response;
};

using TwitterListener = std::function<void(const TwitterEvent&)>;

/// How the game asks for the PIN that the authorisation page shows: show() puts up a panel whose
/// answer is submit(pin) or cancel(); hide() takes it away.
struct TwitterPinPrompt
{
    std::function<void(std::function<void(const std::string&)> submit, std::function<void()> cancel)> show;
    std::function<void()> hide;
};

/// The access token and secret a token file's text holds; false when either is missing or no text.
bool decodeTwitterToken(const std::string& text, std::string& token, std::string& secret);

class TwitterClient : public std::enable_shared_from_this<TwitterClient>
{
public:
    /// Restores the authorisation an earlier client saved in config.tokenFile.
    TwitterClient(Engine& engine, TwitterConfig config, TwitterListener listener, TwitterPinPrompt prompt);
    /// "authorised" at once with an access token, else the flow above.
    void authorize();
    /// Posts a status update; "posted" or "failed". A refused token (401) is forgotten.
    void post(const std::string& status);
    bool isAuthorised() const { return !token_.empty() && !tokenSecret_.empty(); }

private:
    void onRequestToken(int status, const std::string& body);
    void onPin(const std::string& pin);
    void onAccessToken(int status, const std::string& body);
    void report(const std::string& phase, const std::string& response = {});
    void step(const char* name, bool ok);
    void forgetToken();
    /// A signed form POST; done gets the status (0 on a transport failure) and the body.
    void signedPost(const std::string& url, const std::string& token, const std::string& tokenSecret,
                    const std::vector<std::pair<std::string, std::string>>& extraOAuth,
                    const std::vector<std::pair<std::string, std::string>>& form,
                    std::function<void(int, const std::string&)> done);

    Engine& engine_;
    TwitterConfig config_;
    TwitterListener listener_;
    TwitterPinPrompt prompt_;
    std::string token_, tokenSecret_;               // the access token
    std::string requestToken_, requestTokenSecret_; // during the flow
    bool promptUp_ = false;
};

} // namespace mh
