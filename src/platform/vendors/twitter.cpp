/*
 * Authorises a player by PIN and posts statuses in their name. authorize() fetches a temporary
 * token pair, opens the network's page and asks for the PIN; onPin() trades pair and PIN for the
 * lasting pair, which onAccessToken() stores for post(). Every request goes through signedPost(),
 * and outcomes reach the listener as "authorised", "posted" or "failed". Pending requests and the
 * panel's callbacks hold a shared pointer to the client, so it must be owned by a std::shared_ptr
 * before authorize() or post() is called.
 */
#include "platform/vendors/twitter.h"

#include "platform/engine/engine.h"
#include "platform/backends/files/files.h"
#include "platform/core/json_fields.h"
#include "platform/core/log.h"
#include "platform/engine/native.h"
#include "platform/vendors/oauth1.h"
#include "platform/core/url_encoding.h"

#include <ctime>
#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

namespace mh
{
namespace
{

// Returns the first match. A missing field gives "", so callers treat missing and empty alike.
std::string field(const std::vector<std::pair<std::string, std::string>>& fields, const std::string& name)
{
    for (const auto& [k, v] : fields)
        if (k == name)
            return v;
    return {};
}

} // namespace

// The outputs are written only when both texts are present, so a damaged file cannot leave a token
// without its secret.
bool decodeTwitterToken(const std::string& text, std::string& token, std::string& secret)
{
    const nlohmann::json saved = nlohmann::json::parse(text, nullptr, false);
    const auto savedToken = textField(saved, "token");
    const auto savedSecret = textField(saved, "secret");
    if (!savedToken || !savedSecret)
        return false;
    token = *savedToken;
    secret = *savedSecret;
    return true;
}

TwitterClient::TwitterClient(Engine& engine, TwitterConfig config, TwitterListener listener,
                             TwitterPinPrompt prompt)
    : engine_(engine)
    , config_(std::move(config))
    , listener_(std::move(listener))
    , prompt_(std::move(prompt))
{
    std::string text;
    if (config_.tokenFile.empty() || !readFile(config_.tokenFile, text))
        return;
    // A damaged file only means the player authorises again; the next success replaces it.
    if (!decodeTwitterToken(text, token_, tokenSecret_))
        engine_.log().write("twitter: " + config_.tokenFile + " is broken; it is ignored");
}

void TwitterClient::report(const std::string& phase, const std::string& response)
{
    if (listener_)
        listener_({phase, response});
}

// Traces the step's name and outcome only; no token or reply text goes in.
void TwitterClient::step(const char* name, bool ok)
{
    engine_.trace().write("twitter", {{"step", name}, {"ok", ok}});
}

// Sends a signed form and passes status and body to done. A status of 0 means there was no HTTP
// answer and the text is the reason, so callers need only compare with 200. done may run before
// this returns, when no nonce can be made.
void TwitterClient::signedPost(const std::string& url, const std::string& token, const std::string& tokenSecret,
                               const std::vector<std::pair<std::string, std::string>>& extraOAuth,
                               const std::vector<std::pair<std::string, std::string>>& form,
                               std::function<void(int, const std::string&)> done)
{
    OAuthSigner signer{config_.consumerKey, config_.consumerSecret, token, tokenSecret};
    std::string body;
    // The body is encoded here while the signer gets the plain form and encodes it itself; both
    // must describe the same fields or the server refuses the signature.
    for (const auto& [name, value] : form)
    {
        if (!body.empty())
            body += '&';
        body += percentEncode(name);
        body += '=';
        body += percentEncode(value);
    }
    const std::string nonce = oauthNonce();
    if (nonce.empty())
    {
        done(0, "no random source for the request's nonce");
        return;
    }
    // The nonce and the time in seconds are new for each request, so two identical posts carry
    // different signatures.
    const std::string header = "Authorization: " + oauthAuthorization("POST", url, form, signer, extraOAuth, nonce,
                                                                       std::to_string(std::time(nullptr)));
    engine_.http().request("POST", url, {"Content-Type: application/x-www-form-urlencoded", header}, body,
                           [done = std::move(done)](const HttpReply& r)
                           { done(r.isError() ? 0 : r.status, r.isError() ? r.error : r.body); },
                           64 * 1024); // a token pair or a posted tweet's summary
}

void TwitterClient::authorize()
{
    if (isAuthorised())
    {
        report("authorised");
        return;
    }
    // Held by the callback, this keeps the client alive until the reply, even if the owner lets go
    // meanwhile.
    auto self = shared_from_this();
    // No token exists yet, so the request is signed with the consumer's key and secret alone.
    signedPost(config_.requestTokenUrl, "", "", {{"oauth_callback", config_.callback}}, {},
               [self](int status, const std::string& body) { self->onRequestToken(status, body); });
}

void TwitterClient::onRequestToken(int status, const std::string& body)
{
    auto fields = parseFormFields(body);
    requestToken_ = field(fields, "oauth_token");
    requestTokenSecret_ = field(fields, "oauth_token_secret");
    // A 200 without both halves is a failure too, as the next step signs with the secret.
    const bool ok = status == 200 && !requestToken_.empty() && !requestTokenSecret_.empty();
    step("request-token", ok);
    if (!ok)
    {
        report("failed", body);
        return;
    }
    engine_.native().openUrl(config_.authorizeUrl + "?oauth_token=" + percentEncode(requestToken_));
    if (!prompt_.show)
    {
        step("authorize", false);
        report("failed", "nothing can ask for the PIN");
        return;
    }
    // Set before show(), since both callbacks of the panel act only while it is true.
    promptUp_ = true;
    auto self = shared_from_this();
    prompt_.show([self](const std::string& pin) { self->onPin(pin); },
                 [self]
                 {
                     // Once a PIN was taken or the panel cancelled, a late cancel does nothing, so
                     // "failed" is not reported on top of another outcome.
                     if (!self->promptUp_)
                         return;
                     self->promptUp_ = false;
                     if (self->prompt_.hide)
                         self->prompt_.hide();
                     self->step("authorize", false);
                     self->report("failed", "cancelled");
                 });
}

void TwitterClient::onPin(const std::string& typed)
{
    // Blanks from typing or pasting are dropped: "123 4567" becomes "1234567".
    std::string pin;
    for (char c : typed)
        if (c != ' ' && c != '\t')
            pin += c;
    // An empty entry leaves the panel up for another try; a second PIN after an accepted one is
    // ignored.
    if (!promptUp_ || pin.empty())
        return;
    promptUp_ = false;
    if (prompt_.hide)
        prompt_.hide();
    // Records only that a PIN was entered; whether it is right shows in the "access-token" step.
    step("authorize", true);
    auto self = shared_from_this();
    // Signed with the temporary pair, which ties the PIN to the page the player saw.
    signedPost(config_.accessTokenUrl, requestToken_, requestTokenSecret_, {{"oauth_verifier", pin}}, {},
               [self](int status, const std::string& body) { self->onAccessToken(status, body); });
}

void TwitterClient::onAccessToken(int status, const std::string& body)
{
    auto fields = parseFormFields(body);
    const std::string token = field(fields, "oauth_token"), secret = field(fields, "oauth_token_secret");
    const bool ok = status == 200 && !token.empty() && !secret.empty();
    step("access-token", ok);
    // The temporary pair has served its purpose whatever the outcome; a new try starts again at
    // authorize().
    requestToken_.clear();
    requestTokenSecret_.clear();
    if (!ok)
    {
        report("failed", body);
        return;
    }
    // Set before saving, so a failed write still leaves this run authorised.
    token_ = token;
    tokenSecret_ = secret;
    if (!config_.tokenFile.empty())
    {
        nlohmann::json saved = {{"token", token_}, {"secret", tokenSecret_}};
        if (!writeFilePrivate(config_.tokenFile, saved.dump()))
            engine_.log().write("twitter: the authorisation could not be kept for the next share");
    }
    report("authorised");
}

void TwitterClient::post(const std::string& status)
{
    if (!isAuthorised())
    {
        step("post", false);
        report("failed", "not authorised");
        return;
    }
    auto self = shared_from_this();
    // The status text travels in the form, so the signature covers it as well.
    signedPost(config_.apiUrl + config_.postPath, token_, tokenSecret_, {}, {{"status", status}},
               [self](int code, const std::string& body)
               {
                   self->step("post", code == 200);
                   if (code == 200)
                   {
                       self->report("posted", body);
                       return;
                   }
                   // A token the player withdrew would fail every later share: the next one asks again.
                   if (code == 401)
                       self->forgetToken();
                   self->report("failed", body);
               });
}

void TwitterClient::forgetToken()
{
    // Memory and file go together: with the file left behind, the next run would load the refused
    // token again.
    token_.clear();
    tokenSecret_.clear();
    std::error_code ignored;
    if (!config_.tokenFile.empty())
        std::filesystem::remove(config_.tokenFile, ignored);
}

} // namespace mh
