// The custom sign-in (login): a user name and a password sent to the leaderboard server as the
// password's hash. The fields hide while the request runs and show again on a failure; a sign-in
// goes straight to the leaderboard.
//
//   | check, in this order                  | then                                           |
//   | name or password blank after trimming | "The passwords/username can not be empty"      |
//   | otherwise                             | indicator, fields hidden, keyboard away, sent  |
//   |                                       | with the name exactly as typed                 |
//
// A request that is never sent for want of a connection answers nothing: the fields come back when
// the player taps the indicator away, so that the screen is never left without them.

#include "online/leaderboard_client.h"
#include "online/scenes.h"
#include "online/session.h"
#include "platform/engine/text_field.h"
#include "toolkit/services.h"
#include "toolkit/widgets.h"

namespace mh
{

namespace
{

class LoginScene : public Scene
{
public:
    explicit LoginScene(App& app)
        : app_(app)
    {
    }

    void create(const SceneParams&) override
    {
        App& app = app_;
        const float W = app.Global.screenWidth, H = app.Global.screenHeight;
        androidKeyInit(app, [&app] { backToLoginMenu(app, "Login account - out"); });
        group_ = &view().insert(std::make_unique<Group>());
        Group& g = *group_;
        auto onButton = [this](const TouchEvent& e)
        { return buttonTouch(app_, e, [this](DisplayObject& b) { onRelease(b.name); }); };
        addScreenLine(app, g, 103);
        addScreenLine(app, g, H - 97);
        addBackButton(app, g, onButton);
        createText(&g, " CUSTOM LOGIN ", 40, FONT7, W / 2 + 50, 55);
        createText(&g, " USERNAME ", 25, FONT7, W / 2, 210);
        createText(&g, " PASSWORD ", 25, FONT7, W / 2, 340);
        flyInButton(app, g, onButton, SHAPE_SQUARE, BUTTON_LOGIN, 100, 100, W / 2, H - 150, "B", W / 2 + 1000,
                    H - 150);
        password_ = &createInputBox(app, 420, 80, W / 2, 400, true, g);
        username_ = &createInputBox(app, 420, 80, W / 2, 270, false, g, password_);
        password_->name = "password";
        username_->name = "username";
        // Enter in the last field signs in, as the button does.
        password_->onSubmit = [this](const std::string&) { signIn(); };
        showFields(true);
    }

    void enter(const SceneParams&) override
    {
        App& app = app_;
        app.engine.scenes().removeAllOtherScenes();
        app.isCreateScene = false;
        logEvent(app, "Login account");
    }

    void exit() override
    {
        App& app = app_;
        app.engine.timers().cancel(watch_);
        clearTransitionsStash(app);
        if (group_)
            deleteObject(group_);
        group_ = nullptr;
        username_ = password_ = nullptr;
    }

private:
    void showFields(bool visible)
    {
        showField(app_, *username_, "username", visible);
        showField(app_, *password_, "password", visible);
    }

    void onRelease(const std::string& button)
    {
        App& app = app_;
        if (button == BUTTON_LOGIN)
            signIn();
        else if (button == BUTTON_BACK)
            shrinkElements(app, *group_,
                           [this, &app]
                           {
                               deleteObject(group_);
                               group_ = nullptr;
                               username_ = password_ = nullptr;
                               backToLoginMenu(app, "Login account - out");
                           });
    }

    void signIn()
    {
        App& app = app_;
        const std::string name = username_->text(), password = password_->text();
        if (trim(name).empty() || trim(password).empty())
        {
            app.engine.native().showAlert(ERROR, "The passwords/username can not be empty", {OK});
            return;
        }
        showLoading(app, CONNECTING, {}, true);
        showFields(false);
        app.engine.setTextFocus(nullptr, nullptr);
        myParse::vesperLoginUser(
            app, name, passwordHash(app, password),
            [&app]
            {
                app.me.loginMethod = 1;
                removeLoading(app);
                myParse::parseSessionTokenSave(app);
                app.engine.scenes().gotoScene(SCENE_LEADERBOARD, ANIM_SLIDE_DOWN, 500);
            },
            [this, &app, alive = std::weak_ptr<int>(alive_)](const std::string& message)
            {
                removeLoading(app);
                app.engine.native().showAlert(ERROR, firstToUpper(message), {OK});
                if (!alive.expired() && username_)
                    showFields(true);
            });
        watchUnanswered();
    }

    /// Without a connection nothing is sent and nothing answers: once the indicator is gone, the fields
    /// show again.
    void watchUnanswered()
    {
        App& app = app_;
        app.engine.timers().cancel(watch_);
        watch_ = whenIndicatorGone(app, SCENE_LOGIN,
                                   [this]
                                   {
                                       if (username_ && !username_->isVisible)
                                           showFields(true);
                                   });
    }

    App& app_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    Group* group_ = nullptr;
    TextField* username_ = nullptr;
    TextField* password_ = nullptr;
    TimerHandle watch_;
};

} // namespace

std::unique_ptr<Scene> makeLoginScene(App& app)
{
    return std::make_unique<LoginScene>(app);
}

} // namespace mh
