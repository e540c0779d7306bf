/*
 * Plays back Facebook answers written in JSON. parseFacebookScript turns the text into lists of
 * events, and makeScriptedFacebook wraps them in an SDK where a login, request or dialog takes the
 * front answer of its own queue. deliver then posts that answer through an engine timer to the
 * listener set by the latest login, so a login must come first for the answers to requests and
 * dialogs to be heard.
 */
#include "platform/vendors/facebook.h"

#include "platform/engine/engine.h"

#include <deque>

#include <nlohmann/json.hpp>

namespace mh
{
namespace
{

using Json = nlohmann::json;

/// The scripted SDK: each call takes the next answer of its list, delivered on the next step.
class ScriptedFacebook final : public FacebookSdk
{
public:
    // The queues and the token copy from script_, not from the moved-from parameter; this works
    // because script_ is declared before them. The engine must outlive this object.
    ScriptedFacebook(Engine& engine, FacebookScript script)
        : engine_(engine)
        , script_(std::move(script))
        , token_(script_.token)
        , logins_(script_.logins.begin(), script_.logins.end())
        , requests_(script_.requests.begin(), script_.requests.end())
        , dialogs_(script_.dialogs.begin(), script_.dialogs.end())
    {
    }
    // A pending login callback captures this, so it must not fire once the object is gone. Handles
    // of timers that already fired are still listed, and cancelling those does nothing.
    ~ScriptedFacebook() override
    {
        for (TimerHandle h : timers_)
            engine_.timers().cancel(h);
    }

    bool isActive() const override { return script_.active; }
    std::optional<FacebookAccessToken> getCurrentAccessToken() const override { return token_; }

    void login(const std::string&, FacebookListener listener, const std::vector<std::string>&) override
    {
        // The listener is replaced even when no login answer is left; the call then ends without
        // an event.
        listener_ = std::make_shared<FacebookListener>(std::move(listener));
        if (logins_.empty())
            return;
        FacebookEvent e = logins_.front();
        logins_.pop_front();
        std::vector<std::string> granted;
        // Permissions pair with logins by position, as the parser adds one list per login. If the
        // lists run out, the login grants none.
        if (!permissions_.empty())
        {
            granted = permissions_.front();
            permissions_.pop_front();
        }
        // The token changes just before the listener runs, so the listener already sees it through
        // getCurrentAccessToken(). A phase other than "login" leaves the old token in place.
        deliver(e, [this, e, granted]
                {
                    if (e.phase == "login")
                        token_ = FacebookAccessToken{e.token, e.expiration, granted};
                });
    }

    void request(const std::string&, const std::string&, const FacebookParams&) override
    {
        // Once the answers are used up, a request gets no event at all, not even an error.
        if (requests_.empty())
            return;
        // deliver copies the event into its timer, so the front can be popped straight away.
        deliver(requests_.front());
        requests_.pop_front();
    }

    void showDialog(const std::string&, const FacebookParams&) override
    {
        if (dialogs_.empty())
            return;
        deliver(dialogs_.front());
        dialogs_.pop_front();
    }

    // Takes effect at once and sends no event; the listener stays for later answers.
    void logout() override { token_.reset(); }
    void publishInstall() override { engine_.trace().write("fb", {{"call", "publishInstall"}}); }

private:
    void deliver(const FacebookEvent& e, std::function<void()> before = {})
    {
        // The listener of the call that asked, even if a later login replaces it before the step.
        std::shared_ptr<FacebookListener> listener = listener_;
        // A delay of 0 still goes through the timers, so the listener is not called from inside
        // the call that asked.
        timers_.push_back(engine_.timers().after(0,
                                                 [listener, e, before]
                                                 {
                                                     if (before)
                                                         before();
                                                     // Before the first login there is no listener, and
                                                     // the event is dropped.
                                                     if (listener && *listener)
                                                         (*listener)(e);
                                                 }));
    }

    Engine& engine_;
    FacebookScript script_;
    std::optional<FacebookAccessToken> token_;
    std::deque<FacebookEvent> logins_, requests_, dialogs_;
    // Built from script_, so it must stay declared after it.
    std::deque<std::vector<std::string>> permissions_{script_.loginPermissions.begin(),
                                                      script_.loginPermissions.end()};
    std::shared_ptr<FacebookListener> listener_;
    std::vector<TimerHandle> timers_;
};

// Lenient: a value that is not an array gives an empty list, and items that are not strings are
// skipped.
std::vector<std::string> textList(const Json& v)
{
    std::vector<std::string> out;
    if (v.is_array())
        for (const Json& item : v)
            if (item.is_string())
                out.push_back(item.get<std::string>());
    return out;
}

} // namespace

bool parseFacebookScript(const std::string& text, FacebookScript& out, std::string& error)
{
    // With exceptions turned off, malformed text gives a discarded value, which is not an object
    // and so fails the next test.
    const Json doc = Json::parse(text, nullptr, false);
    if (!doc.is_object())
    {
        error = "not a JSON object";
        return false;
    }
    // Filled apart from out, so a failure halfway leaves the caller's script as it was.
    FacebookScript script;
    try
    {
        // value() falls back to the default for an absent field but throws for one of the wrong
        // type, such as "active": "yes"; the catch below turns that into an error.
        script.active = doc.value("active", true);
        // A token that is not an object is ignored and the session starts without one, while an
        // empty object gives token "T" with expiration 0.
        if (doc.contains("token") && doc["token"].is_object())
        {
            const Json& t = doc["token"];
            script.token = FacebookAccessToken{t.value("token", std::string("T")), t.value("expiration", 0.0),
                                               textList(t.value("permissions", Json::array()))};
        }
        for (const Json& e : doc.value("login", Json::array()))
        {
            FacebookEvent ev;
            ev.type = "session";
            ev.phase = e.value("phase", std::string("login"));
            ev.token = e.value("token", std::string());
            ev.expiration = e.value("expiration", 0.0);
            ev.response = e.value("response", std::string());
            script.logins.push_back(ev);
            // Added even when empty, to keep both lists the same length.
            script.loginPermissions.push_back(textList(e.value("permissions", Json::array())));
        }
        for (const Json& e : doc.value("request", Json::array()))
        {
            FacebookEvent ev;
            ev.type = "request";
            ev.isError = e.value("isError", false);
            ev.response = e.value("response", std::string());
            script.requests.push_back(ev);
        }
        for (const Json& e : doc.value("dialog", Json::array()))
        {
            FacebookEvent ev;
            ev.type = "dialog";
            ev.didComplete = e.value("didComplete", false);
            ev.response = e.value("response", std::string());
            script.dialogs.push_back(ev);
        }
    }
    catch (const Json::exception& e)
    {
        error = e.what();
        return false;
    }
    out = std::move(script);
    return true;
}

std::unique_ptr<FacebookSdk> makeScriptedFacebook(Engine& engine, FacebookScript script)
{
    return std::make_unique<ScriptedFacebook>(engine, std::move(script));
}

} // namespace mh
