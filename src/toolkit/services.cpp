/*
 * Gives scenes short calls that read shared state in App and leave the work to the engine. Effects
 * are gated by a setting read at each call, music is not, and analytics need a connection. The
 * back key is an exchange in two steps: androidKeyInit registers a scene's action, then
 * androidKeyHandler turns a press and its release into one call of it.
 */
#include "toolkit/services.h"

namespace mh
{

void playSound(App& app, SoundId sound)
{
    if (app.info[INFO_SFX_ON] == 1)
        app.engine.audio().play(sound);
}

void playSoundMedia(App& app, const std::string& file)
{
    if (app.info[INFO_SFX_ON] == 1)
        app.engine.audio().playMedia(app.resource(std::string(DIR_AUDIO) + file));
}

void playCharacterSound(App& app, SoundId sound, const std::string& mediaFile)
{
    if (app.engine.native().isApple())
        playSound(app, sound);
    else
        playSoundMedia(app, mediaFile);
}

void playMusic(App& app)
{
    app.engine.audio().playStream(app.Sound.sndMainMusic, -1);
    app.engine.audio().setVolume(1, 1.0f);
    app.engine.trace().write("music", {{"on", true}});
}

// Clearing backPressed drops a press begun in the previous scene, so its late release cannot fire
// the action registered here. panelBackAction is left as it was.
void androidKeyInit(App& app, std::function<void()> backAction)
{
    app.isCreateScene = true;
    app.backPressed = false;
    app.backAction = std::move(backAction);
}

bool androidKeyHandler(App& app, const KeyEvent& key)
{
    // While a scene is being created every key is swallowed, so no action can run on a half-built
    // scene.
    if (app.isCreateScene)
        return true;
    if (key.name == "back" && key.phase == "down")
    {
        app.backPressed = true;
        return true;
    }
    // A release counts only after a press seen by this handler; a lone release falls through and
    // is reported as not consumed.
    if (key.name == "back" && key.phase == "up" && app.backPressed)
    {
        // Cleared before the action runs, so one press gives one call. An open panel's action
        // takes precedence over the scene's.
        app.backPressed = false;
        // The action may change scene and register the next scene's action: run a copy.
        if (auto panel = app.panelBackAction)
            panel();
        else if (auto action = app.backAction)
            action();
        return true;
    }
    if (key.name != "back" && app.sceneKeyListener)
        return app.sceneKeyListener(key);
    return false;
}

void showMsgBox(App& app, const std::string& title, const std::string& text, int tip,
                std::function<void()> fnc)
{
    SceneParams params;
    params["text"] = text;
    params["title"] = title;
    params["tip"] = tip;
    params["fnc"] = fnc;
    // If the overlay cannot be shown, the message goes to the trace instead and fnc is not called
    // from here.
    if (!app.engine.scenes().showOverlay(SCENE_MSGBOX, SceneEffect::ZoomInOut, 100, std::move(params)))
        app.engine.trace().write("todo", {{"what", "message box"}, {"title", title}, {"text", text}});
}

bool isNetworkOn(App& app)
{
    return app.engine.http().isOnline();
}

void logEvent(App& app, const std::string& name)
{
    // Events raised without a connection are dropped here, not queued.
    if (isNetworkOn(app) && app.analytics.isInitialized())
        app.analytics.logEvent(name);
}

void rateGame(App& app)
{
    const Settings& s = app.settings;
    switch (app.storeID)
    {
    case STORE_BLACKBERRY:
        app.engine.native().openUrl(
            s.text(app.fullGame ? "RATE_BLACKBERRY_FULL_URL" : "RATE_BLACKBERRY_FREE_URL"));
        break;
    case STORE_SLIDE_ME:
        app.engine.native().openUrl(s.text("RATE_SLIDEME_URL"));
        break;
    case STORE_TSTORE:
        app.engine.native().openUrl(s.text("RATE_TSTORE_URL"));
        break;
    default:
    {
        // The desktop's rate dialog is the store page in the browser.
        std::string appStoreId = s.text(app.fullGame ? "RATE_APPSTORE_ID_FULL" : "RATE_APPSTORE_ID_FREE");
        // Traced on Apple and other devices alike, before the branch that picks which page opens.
        app.engine.trace().write(
            "rate-dialog",
            {{"iOSAppId", appStoreId}, {"supportedAndroidStores", {"google", "samsung", "amazon", "nook"}}});
        if (app.engine.native().isApple())
            app.engine.native().openUrl("https://apps.apple.com/app/id" + appStoreId);
        else
            app.engine.native().openUrl(s.text("RATE_GOOGLE_PLAY_URL"));
        break;
    }
    }
}

} // namespace mh
