/*
 * Runs the Facebook sign-in, Graph requests and dialogs on one SDK object that the app owns and
 * that is built on first use. The share and invite calls store what they want in the online state,
 * show the loading indicator and pass through a login check. The dialog opens either at once, when
 * the token already has the needed permission, or later from the login event. That stored state is
 * the only link between the request and the event, so it must be written before the check starts.
 * The fb functions write a trace line before they hand over to the SDK.
 */
#include "online/facebook.h"

#include "online/state.h"
#include "toolkit/services.h"
#include "toolkit/widgets.h"

#include <algorithm>

namespace mh
{
namespace
{

using Json = nlohmann::ordered_json;

// Opens the dialog that was stored before the login check. The invite defaults apply only to
// values that were never given: an empty title stays empty, as value_or replaces just an unset
// optional.
void runPending(App& app)
{
    OnlineState& s = onlineState(app);
    if (s.pending == OnlineState::Pending::Link)
        fbDialog(app, "link",
                 {{"name", s.linkName},
                  {"link", s.linkLink},
                  {"description", s.linkDescription},
                  {"picture", s.linkPicture}});
    else if (s.pending == OnlineState::Pending::Requests)
        fbDialog(app, "requests",
                 {{"title", s.requestsTitle.value_or("Invite Friends")},
                  {"message", s.requestsMessage.value_or("Download this great game!")}});
}

// Receives the SDK events of the logins started by enforceFacebookLogin. A login event continues
// with the stored dialog, while a dialog event or a cancelled login takes the indicator away. A
// session phase with no branch of its own is shown to the player as the alert text.
void wrapperListener(App& app, const FacebookEvent& e)
{
    if (e.type == "dialog")
    {
        removeLoading(app);
        return;
    }
    if (e.type != "session")
        return;
    if (e.phase == "login")
    {
        OnlineState& s = onlineState(app);
        s.wrapperToken = e.token;
        s.wrapperExpiration = e.expiration;
        runPending(app);
    }
    else if (e.phase == "loginCancelled")
        removeLoading(app);
    else if (e.phase != "loginFailed" && e.phase != "logout")
        app.engine.native().showAlert("LOGIN ERROR", e.phase, {"OK"});
}

/// The device-login panel: the code to type and where, over everything, with a Cancel control.
FacebookDevicePrompt devicePrompt(App& app)
{
    // Both callbacks share this reference, so hide finds the panel that show made. It is weak
    // because the top layer owns the group.
    auto panel = std::make_shared<WeakRef<Group>>();
    FacebookDevicePrompt prompt;
    prompt.hide = [&app, panel]
    {
        // The back action is cleared only while the panel still exists, so a late hide does not
        // wipe one that something else has set since.
        if (panel->get())
            app.panelBackAction = {};
        deleteObject(panel->get());
        *panel = {};
    };
    prompt.show = [&app, panel, hide = prompt.hide](const std::string& userCode, const std::string& address,
                                                    std::function<void()> cancel)
    {
        // A second code replaces the panel on screen instead of stacking another over it.
        hide();
        const GlobalRecord& G = app.Global;
        const float W = G.screenWidth, c = G.screenHeight / 2;
        auto group = std::make_unique<Group>();
        Group& g = *group;
        g.name = "fbDeviceLogin";
        // The dimmer covers the side margins too, and its handler returns true for every touch so
        // that nothing below the panel reacts.
        auto dim = std::make_unique<Rect>(W + 2 * G.visakX, G.screenHeight + 2 * G.visakY);
        dim->x = W / 2;
        dim->y = c;
        dim->color = {0, 0, 0, 1};
        dim->alpha = 0.6f;
        dim->touch = [](const TouchEvent&) { return true; };
        g.insert(std::move(dim));
        // Half the panel height of 410, so the title is placed from the panel's upper edge.
        const float top = c - 205;
        createDialogPanel(app, g, 440, 410, W / 2, c, 300);
        createText(&g, "Facebook sign-in", 32, FONT7, W / 2, top + PANEL_TITLE, "C", std::string("S"));
        createText(&g, "On your phone or computer, go to", 22, FONT7, W / 2, c - 82, "C", std::string("B"));
        Text& link = createText(&g, address, 22, FONT7, W / 2, c - 52, "C", std::string("S"));
        // A long address is squeezed to fit the panel's 440 units: at a width of 500 it gets
        // xScale 0.8 and takes up 400.
        if (link.width() > 400)
            link.xScale = 400 / link.width();
        createText(&g, "and enter this code:", 22, FONT7, W / 2, c - 22, "C", std::string("B"));
        Text& code = createText(&g, userCode, 46, FONT7, W / 2, c + 28, "C", std::string("S"));
        code.name = "fbUserCode";
        createPictureButtonOld(app, {.parent = &g,
                                     .listener =
                                         [&app, cancel](const TouchEvent& e)
                                     {
                                         TouchDispatcher& touches = app.engine.touches();
                                         if (e.phase == TouchEvent::Phase::Began)
                                         {
                                             touches.setFocus(e.id, e.target);
                                             playSound(app, app.Sound.sndClick);
                                         }
                                         else if (e.phase == TouchEvent::Phase::Ended &&
                                                  touches.focus(e.id) == e.target)
                                         {
                                             // Focus is released before cancel runs, since
                                             // cancelling can take the panel and this button with
                                             // it.
                                             touches.setFocus(e.id, nullptr);
                                             if (cancel)
                                                 cancel();
                                         }
                                         return true;
                                     },
                                     .image = BUTTON_NO,
                                     .width = 70,
                                     .height = 70,
                                     .x = W / 2,
                                     .y = c + 105,
                                     .pulseTime = 1000,
                                     .delay = 0});
        createText(&g, "Cancel", 20, FONT7, W / 2, c + 155, "C", std::string("B"));
        *panel = g.weak<Group>();
        // Back is the panel's Cancel: the sign-in (and its polling) ends with the panel.
        app.panelBackAction = cancel;
        app.engine.topLayer().insert(std::move(group));
    };
    return prompt;
}

} // namespace

// Gives an empty string unless the id is 1 to 32 plain digits and not "0", so nothing else can get
// into the URL path. The id "12345" gives GRAPH_URL followed by
// "12345/picture?width=150&height=150"; no slash is added between them, so the setting has to end
// with its own.
std::string profilePictureUrl(App& app, const std::string& fbID)
{
    if (fbID.empty() || fbID == "0" || fbID.size() > 32 ||
        !std::all_of(fbID.begin(), fbID.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
        return {};
    return app.settings.text("GRAPH_URL") + fbID + "/picture?width=150&height=150";
}

// The settings are read once, when the object is built; changing them later has no effect on an
// existing one.
FacebookSdk& facebookSdk(App& app)
{
    if (!app.facebook)
    {
        FacebookDesktopConfig config;
        config.appId = app.settings.text("FB_ID");
        config.clientToken = app.settings.text("FB_CLIENT_TOKEN");
        config.graphUrl = app.settings.text("GRAPH_URL");
        config.deviceUrl = app.settings.text("FB_DEVICE_URL");
        config.dialogUrl = app.settings.text("FB_DIALOG_URL");
        config.tokenFile = app.options.documentsDir + "/fb_token.json";
        app.facebook = makeDesktopFacebook(app.engine, config, devicePrompt(app));
    }
    return *app.facebook;
}

// Wraps the listener so that each event is traced before it is passed on. An empty listener is
// allowed.
void fbLogin(App& app, const std::string& appId, FacebookListener listener,
             const std::vector<std::string>& permissions)
{
    app.engine.trace().write("fb", {{"call", "login"}, {"permissions", permissions}});
    facebookSdk(app).login(
        appId,
        [&app, listener = std::move(listener)](const FacebookEvent& e)
        {
            // Only the type and one field per kind are written, which keeps the access token out
            // of the trace.
            Json line = {{"type", e.type}};
            if (e.type == "session")
                line["phase"] = e.phase;
            else if (e.type == "request")
                line["isError"] = e.isError;
            else if (e.type == "dialog")
                line["didComplete"] = e.didComplete;
            app.engine.trace().write("fb-event", line);
            if (listener)
                listener(e);
        },
        permissions);
}

// Takes no callback and traces only the path and method, not the parameters.
void fbRequest(App& app, const std::string& path, const std::string& method, const FacebookParams& params)
{
    app.engine.trace().write("fb", {{"call", "graph"}, {"path", path}, {"method", method}});
    facebookSdk(app).request(path, method, params);
}

// Unlike fbRequest, this writes all parameters to the trace.
void fbDialog(App& app, const std::string& action, const FacebookParams& params)
{
    Json fields = Json::object();
    for (const auto& [key, value] : params)
        fields[key] = value;
    app.engine.trace().write("fb", {{"call", "dialog"}, {"dialog", action}, {"params", fields}});
    facebookSdk(app).showDialog(action, params);
}

void fbLogout(App& app)
{
    app.engine.trace().write("fb", {{"call", "logout"}});
    facebookSdk(app).logout();
}

namespace myNewFacebook
{

// The fields are stored first because enforceFacebookLogin may open the dialog before it returns.
void shareLinkDialog(App& app, const std::string& name, const std::string& link,
                     const std::string& description, const std::string& picture)
{
    OnlineState& s = onlineState(app);
    s.pending = OnlineState::Pending::Link;
    s.linkName = name;
    s.linkLink = link;
    s.linkDescription = description;
    s.linkPicture = picture;
    showLoading(app, CONNECTING, {}, true);
    enforceFacebookLogin(app);
}

// Overwrites the pending kind, so the latest of a share and an invite is the one that opens.
void inviteFriendsDialog(App& app, const std::optional<std::string>& title,
                         const std::optional<std::string>& message)
{
    OnlineState& s = onlineState(app);
    s.pending = OnlineState::Pending::Requests;
    s.requestsTitle = title;
    s.requestsMessage = message;
    showLoading(app, CONNECTING, {}, true);
    enforceFacebookLogin(app);
}

// Without a token it logs in asking for no extra permissions; with a token lacking publish_actions
// it logs in again for that one; otherwise the dialog opens directly. After either login the
// dialog follows from wrapperListener, which does not come back here to check permissions.
void enforceFacebookLogin(App& app)
{
    FacebookSdk& sdk = facebookSdk(app);
    if (!sdk.isActive())
    {
        // Nothing follows the alert: the indicator goes with it rather than waiting for a tap.
        app.engine.native().showAlert("FACEBOOK ERROR", "Not active yet!", {"OK"},
                                      [&app](int) { removeLoading(app); });
        return;
    }
    const auto token = sdk.getCurrentAccessToken();
    auto listener = [&app](const FacebookEvent& e) { wrapperListener(app, e); };
    if (!token)
        fbLogin(app, "", listener, {});
    else if (std::find(token->grantedPermissions.begin(), token->grantedPermissions.end(),
                       "publish_actions") == token->grantedPermissions.end())
        fbLogin(app, "", listener, {"publish_actions"});
    else
        runPending(app);
}

// Can be the call that first builds the SDK object, and leaves no trace line.
void publishInstall(App& app)
{
    facebookSdk(app).publishInstall();
}

} // namespace myNewFacebook
} // namespace mh
