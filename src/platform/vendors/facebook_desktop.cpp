// The social network on a desktop: login through the network's device-login flow (the player types a
// short code on the network's site in the system browser while the game polls for the outcome),
// Graph requests with the token in a header, and the share and invite dialogs as web pages in the
// system browser. The token and its expiry are kept in a file of the player's own between runs.

#include "platform/vendors/facebook.h"

#include "platform/engine/engine.h"
#include "platform/backends/files/files.h"
#include "platform/core/json_fields.h"
#include "platform/engine/native.h"

#include <chrono>
#include <filesystem>

#include <nlohmann/json.hpp>

namespace mh
{
namespace
{

using Json = nlohmann::json;

/// Error sub-codes of the login-status poll that mean "ask again": still waiting, polling too fast.
/// Any other answer (an expired code, a refusal) ends the login.
constexpr int kPending = 1349174;
// Unlike kPending, this answer also lengthens the wait: poll() adds 5000 ms to intervalMs_ before
// it asks again.
constexpr int kSlowDown = 1349172;
/// The device-login and Graph replies the game reads are small; a longer one is refused.
constexpr uint64_t kMaxReplyBytes = 64 * 1024;
constexpr const char* kDefaultVerificationUri = "https://www.facebook.com/device";

/// A whole number of seconds (or sub-code) from a reply field, within lo..hi; fallback otherwise.
double fieldIn(const Json& object, const char* key, double lo, double hi, double fallback)
{
    // A value outside the range is replaced, not clamped: an "interval" of 0 checked against
    // 1..600 with fallback 5 gives 5, not 1.
    const auto v = numberField(object, key);
    return v && *v >= lo && *v <= hi ? *v : fallback;
}

// Token expiries are saved and compared again in later runs, so they need the system clock counted
// from the epoch. The login deadline lives within one run and uses engine_.now() in milliseconds
// instead; the two must not be mixed.
double wallSeconds()
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

/// The text of a Graph error reply, or of the transport failure.
std::string errorText(const HttpReply& reply, const Json& doc)
{
    // A transport failure comes first, since no Graph error can be expected in the body then.
    if (reply.isError())
        return reply.error;
    // The contains() checks must precede each lookup: operator[] on a const Json has no defined
    // result for a missing key.
    if (doc.is_object() && doc.contains("error") && doc["error"].is_object())
    {
        const Json& e = doc["error"];
        // The text meant for the user wins over the technical "message" when the reply carries
        // both.
        if (e.contains("error_user_msg") && e["error_user_msg"].is_string())
            return e["error_user_msg"].get<std::string>();
        if (e.contains("message") && e["message"].is_string())
            return e["message"].get<std::string>();
    }
    // With no readable error object only the status is left, so a 502 with an HTML page gives
    // "HTTP 502".
    return "HTTP " + std::to_string(reply.status);
}

// Runs one device login at a time as a chain of callbacks: login() gets the codes, poll() repeats
// until a token arrives, fetchPermissions() completes the token and finishLogin() reports. Each
// link carries the attempt number it was started with and does nothing once attempt_ has moved on.
// Callbacks hold a plain this, so the destructor has to cancel whatever is outstanding, and the
// engine must outlive the object.
class DesktopFacebook final : public FacebookSdk
{
public:
    DesktopFacebook(Engine& engine, FacebookDesktopConfig config, FacebookDevicePrompt prompt)
        : engine_(engine)
        , config_(std::move(config))
        , prompt_(std::move(prompt))
    {
        // Loading needs config_ and engine_, which the initialiser list has already set; a login
        // kept from an earlier run is therefore current from the start.
        loadToken();
    }

    ~DesktopFacebook() override
    {
        // Cancels every callback that could still run: the login's use this, and the queued events
        // would otherwise reach a listener after the SDK is gone.
        endLogin();
        for (HttpHandle h : graphRequests_)
            engine_.http().cancel(h);
        for (TimerHandle h : timers_)
            engine_.timers().cancel(h);
    }

    // Both halves are needed because clientAuthorization() joins them into the credential of the
    // login calls.
    bool isActive() const override { return !config_.appId.empty() && !config_.clientToken.empty(); }

    std::optional<FacebookAccessToken> getCurrentAccessToken() const override
    {
        // Expiry is tested on each call, so a token that runs out during play turns into none
        // without an event. token_ itself keeps the old value until a login replaces it or
        // logout() clears it.
        if (!token_ || token_->expiration <= wallSeconds())
            return std::nullopt;
        return token_;
    }

    void login(const std::string&, FacebookListener listener, const std::vector<std::string>& permissions) override
    {
        // Set before any outcome is possible, so even "Not active yet!" reaches the new listener.
        // A fresh shared_ptr leaves events already queued with the listener they were meant for.
        listener_ = std::make_shared<FacebookListener>(std::move(listener));
        endLogin();
        // Early outcomes go through later(), so the listener does not run inside login().
        if (!isActive())
            return later(session("loginFailed", "Not active yet!"));
        if (getCurrentAccessToken())
        {
            // A token that is still valid answers the login at once, with no code, panel or
            // browser.
            FacebookEvent e = session("login", "");
            e.token = token_->token;
            e.expiration = token_->expiration;
            return later(e);
        }
        // Joins the permissions with commas: {"public_profile", "email"} becomes
        // "public_profile,email", and an empty list gives an empty scope.
        std::string scope;
        for (const std::string& p : permissions)
            scope += (scope.empty() ? "" : ",") + p;
        // On a first login endLogin() has moved attempt_ from 0 to 1 and this makes it 2. The
        // callbacks below keep 2; the next endLogin() makes it 3 and they fall silent.
        const uint64_t attempt = ++attempt_;
        loginRequest_ = engine_.http().request(
            "POST", config_.deviceUrl + "device/login", {clientAuthorization(), formType()},
            "scope=" + formEncode(scope),
            [this, attempt](const HttpReply& reply)
            {
                // The request is over, so its handle is dropped first; otherwise endLogin() would
                // cancel the very request whose callback is running.
                loginRequest_ = {};
                if (attempt != attempt_)
                    return;
                // Every field is read as whatever it turns out to be: a text where a number belongs
                // counts if it holds one, anything else takes the usual value.
                const Json doc = Json::parse(reply.body, nullptr, false);
                // The two codes have different uses: "code" identifies the login when polling and
                // "user_code" is what the player types. Without both the login cannot go on.
                const auto code = textField(doc, "code");
                const auto userCode = textField(doc, "user_code");
                if (reply.isError() || reply.status >= 400 || !code || !userCode)
                    return finishLogin(session("loginFailed", errorText(reply, doc)));
                deviceCode_ = *code;
                // Only a web page is opened and shown; anything else is the network's usual page.
                std::string address = textField(doc, "verification_uri").value_or(kDefaultVerificationUri);
                if (!isWebAddress(address))
                    address = kDefaultVerificationUri;
                // The reply counts in seconds, the engine in milliseconds: an interval of 5
                // becomes 5000, and a missing "expires_in" puts the deadline 420000 ms from now.
                intervalMs_ = 1000.0 * fieldIn(doc, "interval", 1, 600, 5);
                deadline_ = engine_.now() + 1000.0 * fieldIn(doc, "expires_in", 1, 3600, 420);
                // Must be set before the panel is shown: cancel works only while waiting_ is true,
                // and endLogin() hides the panel only then.
                waiting_ = true;
                if (prompt_.show)
                    prompt_.show(*userCode, address,
                                 [this, attempt]
                                 {
                                     // A second press, or a cancel kept from an earlier login's
                                     // panel, fails this test and cannot end a newer login.
                                     if (attempt == attempt_ && waiting_)
                                         finishLogin(session("loginCancelled", ""));
                                 });
                engine_.native().openWebUrl(address);
                schedulePoll(attempt);
            },
            kMaxReplyBytes);
    }

    void request(const std::string& path, const std::string& method, const FacebookParams& params) override
    {
        // An expired token counts as none here, so the request fails locally without going out.
        const auto token = getCurrentAccessToken();
        if (!token)
        {
            FacebookEvent e;
            e.type = "request";
            e.isError = true;
            e.response = "No access token.";
            return later(e);
        }
        std::string query;
        for (const auto& [key, value] : params)
        {
            // The first parameter is led in by '?' and the rest by '&': {"fields", "id"} and
            // {"limit", "5"} give "?fields=id&limit=5". Parameters travel in the address for every
            // method, and the body stays empty.
            query += query.empty() ? '?' : '&';
            query += formEncode(key);
            query += '=';
            query += formEncode(value);
        }
        // The reply belongs to the listener current at the time of the call, even if another login
        // replaces listener_ before it arrives.
        std::shared_ptr<FacebookListener> listener = listener_;
        // The handle is kept for the destructor to cancel. These replies may be larger than the
        // login ones: 4 * 64 KiB, or 256 KiB.
        graphRequests_.push_back(engine_.http().request(
            method, config_.graphUrl + path + query, {bearer(token->token)}, "",
            [this, listener](const HttpReply& reply)
            {
                const Json doc = Json::parse(reply.body, nullptr, false);
                FacebookEvent e;
                e.type = "request";
                // An "error" member marks a failure even when the status is 200, so the status
                // alone does not decide.
                e.isError = reply.isError() || reply.status >= 400 || (doc.is_object() && doc.contains("error"));
                e.response = e.isError ? errorText(reply, doc) : reply.body;
                if (listener && *listener)
                    (*listener)(e);
            },
            4 * kMaxReplyBytes));
    }

    void showDialog(const std::string& action, const FacebookParams& params) override
    {
        // The web dialogs are pages of their own in the browser; the game never learns how they end.
        const std::string page = action == "requests" ? "dialog/apprequests" : "dialog/feed";
        // The two fixed parameters come first, which lets each further one simply start with '&'.
        // Parameters with an empty value are left out below.
        std::string url = config_.dialogUrl + page + "?app_id=" + formEncode(config_.appId) + "&display=page";
        for (const auto& [key, value] : params)
            if (!value.empty())
            {
                url += '&';
                url += formEncode(key);
                url += '=';
                url += formEncode(value);
            }
        engine_.native().openUrl(url);
        // The event comes on the next step, not when the page closes, so a caller waiting for the
        // dialog can carry on; didComplete stays false as the outcome is unknown.
        FacebookEvent e;
        e.type = "dialog";
        e.didComplete = false;
        later(e);
    }

    void logout() override
    {
        // Comes first so that a login still under way cannot set token_ again after it is cleared.
        endLogin();
        token_.reset();
        // With an error_code, remove() reports a failure there instead of throwing.
        std::error_code ec;
        if (!config_.tokenFile.empty())
            std::filesystem::remove(config_.tokenFile, ec);
    }

    void publishInstall() override
    {
        // Install tracking exists only in the phone SDKs.
        engine_.trace().write("fb", {{"call", "publishInstall"}});
    }

private:
    static FacebookEvent session(const std::string& phase, const std::string& response)
    {
        FacebookEvent e;
        e.type = "session";
        e.phase = phase;
        e.response = response;
        return e;
    }

    // No player token exists during a login, so the app identifies itself: app id "123" and client
    // token "abc" give "Authorization: Bearer 123|abc".
    std::string clientAuthorization() const { return bearer(config_.appId + "|" + config_.clientToken); }
    static std::string bearer(const std::string& token) { return "Authorization: Bearer " + token; }
    static std::string formType() { return "Content-Type: application/x-www-form-urlencoded"; }

    /// Delivers an event to the current listener on the next step.
    void later(const FacebookEvent& e)
    {
        // The listener is taken now, not when the timer fires, so a login() in between does not
        // redirect the event.
        std::shared_ptr<FacebookListener> listener = listener_;
        timers_.push_back(engine_.timers().after(0,
                                                 [listener, e]
                                                 {
                                                     if (listener && *listener)
                                                         (*listener)(e);
                                                 }));
    }

    void schedulePoll(uint64_t attempt)
    {
        // The timer fires once and the next one is set only after a reply has been read, so polls
        // of one login do not overlap.
        pollTimer_ = engine_.timers().after(intervalMs_, [this, attempt] { poll(attempt); });
    }

    void poll(uint64_t attempt)
    {
        pollTimer_ = {};
        if (attempt != attempt_ || !waiting_)
            return;
        // Checked before asking, so a code past its deadline ends the login without another
        // request.
        if (engine_.now() >= deadline_)
            return finishLogin(session("loginFailed", "The login code has expired."));
        loginRequest_ = engine_.http().request(
            "POST", config_.deviceUrl + "device/login_status", {clientAuthorization(), formType()},
            "code=" + formEncode(deviceCode_),
            [this, attempt](const HttpReply& reply)
            {
                loginRequest_ = {};
                if (attempt != attempt_ || !waiting_)
                    return;
                const Json doc = Json::parse(reply.body, nullptr, false);
                // A token does not finish the login yet: waiting_ stays true and the panel stays
                // up while the permissions are fetched, so the player can still cancel.
                if (const auto token = textField(doc, "access_token"); !reply.isError() && token)
                {
                    // The reply gives a lifetime, stored as a point in time by adding the wall
                    // clock. A missing or out-of-range value counts as 60 days, 5184000 seconds.
                    const double expiresIn = fieldIn(doc, "expires_in", 0, 1e9, 60.0 * 24 * 3600);
                    return fetchPermissions(attempt, *token, wallSeconds() + expiresIn);
                }
                // 0 stands for "no sub-code" and matches neither constant, so such a reply ends
                // the login.
                const int subcode = doc.is_object() && doc.contains("error")
                                        ? static_cast<int>(fieldIn(doc["error"], "error_subcode", 0, 1e9, 0))
                                        : 0;
                // The HTTP status is not tested, because "still waiting" itself arrives as an
                // error object. A transport failure ends the login.
                if (!reply.isError() && (subcode == kPending || subcode == kSlowDown))
                {
                    // The longer wait stays for the rest of this login: 5000 ms becomes 10000,
                    // then 15000 if told again. The next login sets the interval anew.
                    if (subcode == kSlowDown)
                        intervalMs_ += 5000;
                    return schedulePoll(attempt);
                }
                finishLogin(session("loginFailed", errorText(reply, doc)));
            },
            kMaxReplyBytes);
    }

    // Last link of the login: asks with the new token what the player allowed. token_ is untouched
    // until the reply is in, so a cancel before that leaves no half-finished login.
    void fetchPermissions(uint64_t attempt, const std::string& token, double expiration)
    {
        loginRequest_ = engine_.http().request(
            "GET", config_.graphUrl + "me/permissions", {bearer(token)}, "",
            [this, attempt, token, expiration](const HttpReply& reply)
            {
                loginRequest_ = {};
                if (attempt != attempt_ || !waiting_)
                    return;
                // A failed or unreadable reply here does not fail the login; the token is kept
                // with an empty permission list.
                FacebookAccessToken t{token, expiration, {}};
                const Json doc = Json::parse(reply.body, nullptr, false);
                // Entries with another status, such as a declined "email", are skipped, so the
                // list holds only what was granted.
                if (!reply.isError() && reply.status < 400 && doc.is_object() && doc.contains("data") &&
                    doc["data"].is_array())
                    for (const Json& p : doc["data"])
                        if (const auto permission = textField(p, "permission");
                            permission && textField(p, "status") == "granted")
                            t.grantedPermissions.push_back(*permission);
                // Stored and saved before the event goes out, so a listener that calls request()
                // at once already finds the token.
                token_ = t;
                saveToken();
                FacebookEvent e = session("login", "");
                e.token = token;
                e.expiration = expiration;
                finishLogin(e);
            },
            kMaxReplyBytes);
    }

    /// Ends a device login in progress (its panel, poll and request) without an event.
    void endLogin()
    {
        // Raising the number makes callbacks of the ended attempt stale, including any that
        // cancelling does not reach.
        ++attempt_;
        if (waiting_ && prompt_.hide)
            prompt_.hide();
        waiting_ = false;
        engine_.timers().cancel(pollTimer_);
        pollTimer_ = {};
        engine_.http().cancel(loginRequest_);
        loginRequest_ = {};
        deviceCode_.clear();
    }

    void finishLogin(const FacebookEvent& e)
    {
        // Must precede the event: the listener may start a new login, which a later endLogin()
        // would kill.
        endLogin();
        if (listener_ && *listener_)
        {
            // A login() from inside the listener replaces listener_; this copy keeps the running
            // function alive until it returns.
            std::shared_ptr<FacebookListener> keep = listener_;
            (*keep)(e);
        }
    }

    void loadToken()
    {
        // A missing file is the normal state before the first login and is passed over without a
        // log line.
        std::string text;
        if (config_.tokenFile.empty() || !readFile(config_.tokenFile, text))
            return;
        // A broken file only means the player signs in again; the next sign-in replaces it.
        const std::optional<FacebookAccessToken> saved = decodeFacebookToken(text);
        if (!saved)
        {
            engine_.log().write("facebook: " + config_.tokenFile + " is broken; it is ignored");
            return;
        }
        const FacebookAccessToken& t = *saved;
        // An expired token is dropped here, so the player starts logged out instead of failing on
        // the first request.
        if (!t.token.empty() && t.expiration > wallSeconds())
            token_ = t;
    }

    void saveToken()
    {
        if (config_.tokenFile.empty() || !token_)
            return;
        // The keys must match those decodeFacebookToken() reads. The expiry is absolute, so it
        // still holds in a later run.
        const Json doc = {{"token", token_->token},
                          {"expiration", token_->expiration},
                          {"permissions", token_->grantedPermissions}};
        writeFilePrivate(config_.tokenFile, doc.dump());
    }

    Engine& engine_;
    FacebookDesktopConfig config_;
    FacebookDevicePrompt prompt_;
    // May have expired; read it through getCurrentAccessToken() where validity matters.
    std::optional<FacebookAccessToken> token_;
    std::shared_ptr<FacebookListener> listener_;
    uint64_t attempt_ = 0;
    // True from the arrival of the codes until the login ends, but not during the first request.
    bool waiting_ = false;
    std::string deviceCode_;
    double intervalMs_ = 5000;
    // In engine milliseconds, unlike the token's expiry in seconds since the epoch.
    double deadline_ = 0;
    TimerHandle pollTimer_;
    // The login step in flight, be it the code request, a poll or the permission query; they run
    // one after another, so one handle is enough.
    HttpHandle loginRequest_;
    std::vector<HttpHandle> graphRequests_;
    std::vector<TimerHandle> timers_;
};

} // namespace

// Checks the form only; whether the token has expired is left to loadToken().
std::optional<FacebookAccessToken> decodeFacebookToken(const std::string& text)
{
    const Json doc = Json::parse(text, nullptr, false);
    const auto token = textField(doc, "token");
    const auto expiration = numberField(doc, "expiration");
    if (!token || !expiration)
        return std::nullopt;
    FacebookAccessToken t{*token, *expiration, {}};
    if (doc.contains("permissions") && doc["permissions"].is_array())
        for (const Json& p : doc["permissions"])
            if (p.is_string())
                t.grantedPermissions.push_back(p.get<std::string>());
    return t;
}

std::unique_ptr<FacebookSdk> makeDesktopFacebook(Engine& engine, FacebookDesktopConfig config,
                                                 FacebookDevicePrompt prompt)
{
    return std::make_unique<DesktopFacebook>(engine, std::move(config), std::move(prompt));
}

} // namespace mh
