// The result scene's four share buttons. A desktop has none of a phone's composers: e-mail goes to the
// system's mail program through a mailto: address, SMS says it is not supported, Facebook uses the
// link dialog, and Twitter is the game's own OAuth client with a panel for the authorisation PIN.

#include "social/share.h"

#include "online/facebook.h"
#include "platform/engine/text_field.h"
#include "platform/vendors/twitter.h"
#include "platform/core/url_encoding.h"
#include "social/entry_points.h"
#include "toolkit/services.h"
#include "toolkit/widgets.h"

namespace mh::mySocial
{
namespace
{

// Callers write this before they hand the text over, so an entry shows an attempt and not a
// delivery.
void traceShare(App& app, const char* via, const std::string& text)
{
    app.engine.trace().write("share", {{"via", via}, {"text", text}});
}

// True means the player has already been told, so callers just return.
bool offline(App& app)
{
    if (isNetworkOn(app))
        return false;
    app.engine.native().showAlert(INFO, NO_NET, {OK});
    return true;
}

// ---- The PIN panel -------------------------------------------------------------------------------

Group* pinPanel(App& app)
{
    // Found by name alone: a panel whose name hidePinPanel has cleared no longer counts, even
    // while it waits for removal.
    Group& top = app.engine.topLayer();
    for (size_t i = 0; i < top.numChildren(); ++i)
        if (top.child(i).name == PIN_PANEL)
            return &static_cast<Group&>(top.child(i));
    return nullptr;
}

void hidePinPanel(App& app)
{
    Group* panel = pinPanel(app);
    if (!panel)
        return;
    app.panelBackAction = {};
    // Removed after this frame: the button whose touch closed it is still running.
    panel->isVisible = false;
    panel->name.clear();
    auto ref = panel->weak<Group>();
    app.engine.timers().after(0,
                              [ref]
                              {
                                  if (Group* g = ref.get())
                                      g->removeSelf();
                              });
    app.engine.setTextFocus(nullptr, nullptr);
}

/// A labelled plate that acts when a touch that began on it ends.
void addPanelButton(App& app, Group& panel, const std::string& label, const char* colour, float x, float y,
                    std::function<void()> action)
{
    auto button = std::make_unique<Group>();
    Group& b = *button;
    b.name = label;
    b.x = x;
    b.y = y;
    auto plate = makePlate(150, 56);
    plate->color = *buttonColor(std::string(colour));
    b.insert(std::move(plate));
    createText(&b, label, 28, FONT7, 0, 0, "C", std::string("W"));
    b.touch = [&app, action = std::move(action)](const TouchEvent& e)
    {
        TouchDispatcher& touches = app.engine.touches();
        if (e.phase == TouchEvent::Phase::Began)
            touches.setFocus(e.id, e.target);
        else if (e.phase == TouchEvent::Phase::Ended && touches.focus(e.id) == e.target)
        {
            touches.setFocus(e.id, nullptr);
            playSound(app, app.Sound.sndClick);
            action();
        }
        return true;
    };
    panel.insert(std::move(button));
}

void showPinPanel(App& app, std::function<void(const std::string&)> submit, std::function<void()> cancel)
{
    hidePinPanel(app);
    const GlobalRecord& G = app.Global;
    const float W = G.screenWidth, H = G.screenHeight, cy = H / 2;
    auto group = std::make_unique<Group>();
    Group& g = *group;
    g.name = PIN_PANEL;

    auto dim = std::make_unique<Rect>(W + 2 * G.visakX, H + 2 * G.visakY);
    dim->x = W / 2;
    dim->y = cy;
    dim->color = {0, 0, 0, 0.55f};
    dim->touch = [](const TouchEvent&) { return true; };
    g.insert(std::move(dim));

    // The message box's card, as every dialog the game draws: the title in its header, the rest in
    // its body.
    const float panelW = std::min(W - 30, 440.0f), panelH = 380, top = cy - panelH / 2;
    createDialogPanel(app, g, panelW, panelH, W / 2, cy);
    createText(&g, "TWITTER", 32, FONT7, W / 2, top + PANEL_TITLE, "C", std::string("S"));

    if (Group* text = autoWrappedText(
            g, "Allow the game on the page that opened in your browser, then type the PIN it shows.", FONT7,
            22, color(92, 104, 120), panelW - 50))
    {
        anchor::TopCenter(*text);
        text->x = W / 2;
        text->y = top + PANEL_HEADER + 12;
    }

    const float fieldW = panelW - 50, fieldH = 52;
    TextField& field = createInputBox(app, fieldW, fieldH, W / 2, cy + 5, false, g);
    field.name = "twitter-pin";
    field.setPlaceholder("PIN");
    field.onSubmit = [submit](const std::string& pin) { submit(pin); };

    WeakRef<TextField> fieldRef = field.weak<TextField>();
    addPanelButton(app, g, "Cancel", "R", W / 2 - 90, cy + panelH / 2 - 55, cancel);
    addPanelButton(app, g, "OK", "G", W / 2 + 90, cy + panelH / 2 - 55,
                   [submit, fieldRef]
                   {
                       if (TextField* f = fieldRef.get())
                           submit(f->text());
                   });
    app.engine.topLayer().insert(std::move(group));
    // Back is the panel's Cancel.
    app.panelBackAction = cancel;
    field.focus();
}

// ---- Twitter ---------------------------------------------------------------------------------------

TwitterConfig twitterConfig(App& app)
{
    const Settings& s = app.settings;
    TwitterConfig c;
    c.consumerKey = s.text("TWITTER_CONSUMER_KEY");
    c.consumerSecret = s.text("TWITTER_CONSUMER_SECRET");
    c.requestTokenUrl = s.text("TWITTER_REQUEST_TOKEN_URL");
    c.authorizeUrl = s.text("TWITTER_AUTHORIZE_URL");
    c.accessTokenUrl = s.text("TWITTER_ACCESS_TOKEN_URL");
    c.apiUrl = s.text("TWITTER_API_URL");
    c.postPath = s.text("TWITTER_POST_PATH", "/statuses/update.json");
    // The client made for each share is new, so what has to outlast it goes through this file.
    c.tokenFile = app.options.documentsDir + "/tw_access.json";
    return c;
}

} // namespace

std::string shareLink(App& app)
{
    // Only these two stores have a link of their own; every other storeID gets the general one.
    switch (app.storeID)
    {
    case STORE_SLIDE_ME:
        return app.settings.text("SHARE_LINK_SLIDEME");
    case STORE_TSTORE:
        return app.settings.text("SHARE_LINK_TSTORE");
    default:
        return app.settings.text("SHARE_LINK");
    }
}

std::string tweetText(App& app)
{
    // Title "A", message "B" and link "L" give "A.B L": no space is added after the full stop.
    return std::string(SHARE_TITLE) + "." + SHARE_MESSAGE + " " + shareLink(app);
}

std::string mailtoAddress(const std::string& subject, const std::string& body)
{
    // Both parts are encoded because a bare & in the text would end its field early; "a&b" has to
    // travel as "a%26b". The recipient is left empty for the player to fill in.
    return "mailto:?subject=" + percentEncode(subject) + "&body=" + percentEncode(body);
}

void shareFacebook(App& app)
{
    if (offline(app))
        return;
    // A desktop has no share sheet: the link dialog.
    traceShare(app, "facebook", std::string(SHARE_TITLE) + "\n" + SHARE_MESSAGE);
    myNewFacebook::shareLinkDialog(app, SHARE_TITLE, shareLink(app), SHARE_MESSAGE,
                                   app.settings.text("SHARE_PICTURE"));
}

void shareEmail(App& app)
{
    if (offline(app))
        return;
    const std::string body = std::string(SHARE_TITLE) + ": " + shareLink(app);
    traceShare(app, "email", body);
    // The message serves as the subject here, while the title and link make up the body.
    app.engine.native().openUrl(mailtoAddress(SHARE_MESSAGE, body));
}

void shareSMS(App& app)
{
    if (!Composers::canSendSms())
    {
        app.engine.native().showAlert("Info", "SMS is not supported/setup on this device.", {"OK"});
        return;
    }
    traceShare(app, "sms", std::string(SHARE_MESSAGE) + " (" + shareLink(app) + ")");
}

void shareTwitter(App& app)
{
    if (offline(app))
        return;
    // Without the game's keys no request could be authorised: Twitter is off, as Facebook is without
    // its token, and nothing is sent.
    const TwitterConfig config = twitterConfig(app);
    if (config.consumerKey.empty() || config.consumerSecret.empty())
    {
        app.engine.native().showAlert("TWITTER ERROR", "Not active yet!", {"OK"});
        return;
    }
    // A client per share; it picks up the authorisation an earlier share left. The listener keeps it
    // alive through a weak reference only: the client's own requests hold it while they run.
    auto client = std::make_shared<std::weak_ptr<TwitterClient>>();
    TwitterPinPrompt prompt;
    prompt.show = [&app](std::function<void(const std::string&)> submit, std::function<void()> cancel)
    { showPinPanel(app, std::move(submit), std::move(cancel)); };
    prompt.hide = [&app] { hidePinPanel(app); };
    auto listener = [&app, client](const TwitterEvent& e)
    {
        removeLoading(app);
        if (e.phase == "authorised")
        {
            if (auto c = client->lock())
            {
                const std::string text = tweetText(app);
                traceShare(app, "twitter", text);
                c->post(text);
            }
        }
        else if (e.phase == "posted")
            app.engine.native().showAlert("Pim&Tuk", "Tweet posted!", {OK});
        // A share that failed says so, as a failed leaderboard does; one the player cancelled does not.
        else if (e.phase == "failed" && e.response != "cancelled")
            app.engine.native().showAlert(ERROR, firstToUpper(NETWORK_ERROR), {OK});
    };
    auto twitter = std::make_shared<TwitterClient>(app.engine, config, listener, prompt);
    *client = twitter;
    showLoading(app, CONNECTING, {}, true);
    twitter->authorize();
}

} // namespace mh::mySocial
