// The account creation (createAccount): a user name and a password typed twice. A new account goes on
// to the country list.
//
//   | check, in this order                  | then                                             |
//   | the two passwords differ (exactly)    | "The passwords do not match!"                    |
//   | name or password blank after trimming | "The passwords/username can not be empty"        |
//   | otherwise                             | indicator, fields hidden, keyboard away; the     |
//   |                                       | trimmed name, no social id, country 197 are sent |
//
// Only a taken name answers with a failure; a server error shows its own alert and answers nothing,
// and so does a request never sent for want of a connection. In those cases the fields come back once
// the indicator is gone, so that the player can try again.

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

class CreateAccountScene : public Scene
{
public:
    explicit CreateAccountScene(App& app)
        : app_(app)
    {
    }

    void create(const SceneParams&) override
    {
        App& app = app_;
        const float W = app.Global.screenWidth, H = app.Global.screenHeight;
        androidKeyInit(app, [&app] { backToLoginMenu(app, "Create account - out"); });
        group_ = &view().insert(std::make_unique<Group>());
        Group& g = *group_;
        auto onButton = [this](const TouchEvent& e)
        { return buttonTouch(app_, e, [this](DisplayObject& b) { onRelease(b.name); }); };
        addScreenLine(app, g, 103);
        addScreenLine(app, g, H - 47);
        addBackButton(app, g, onButton);
        createText(&g, " CREATE NEW ", 40, FONT7, W / 2 + 50, 55);
        createText(&g, " USERNAME ", 25, FONT7, W / 2, 160);
        createText(&g, " PASSWORD ", 25, FONT7, W / 2, 295);
        createText(&g, " REPEAT PASSWORD ", 25, FONT7, W / 2, 430);
        flyInButton(app, g, onButton, SHAPE_SQUARE, BUTTON_CREATE, 100, 100, W / 2, H - 100, "B",
                    W / 2 + 1000, H - 100);
        // Each field's submit takes the keyboard away; Tab still goes from one to the next.
        username_ = &createInputBox(app, 400, 70, W / 2, 225, false, g);
        password_ = &createInputBox(app, 400, 70, W / 2, 360, true, g);
        repeat_ = &createInputBox(app, 400, 70, W / 2, 495, true, g);
        username_->name = "username";
        password_->name = "password";
        repeat_->name = "repeat";
        // Enter in the last field creates the account, as the button does.
        repeat_->onSubmit = [this](const std::string&) { createAccount(); };
        createText(&g, "** NO ACTIVATION MAIL, NO SPAM **", 20, FONT7, W / 2, H - 15);
        showFields(true);
    }

    void enter(const SceneParams&) override
    {
        App& app = app_;
        app.engine.scenes().removeAllOtherScenes();
        app.isCreateScene = false;
        logEvent(app, "Create account");
    }

    void exit() override
    {
        App& app = app_;
        app.engine.timers().cancel(watch_);
        clearTransitionsStash(app);
        if (group_)
            deleteObject(group_);
        group_ = nullptr;
        username_ = password_ = repeat_ = nullptr;
    }

private:
    void showFields(bool visible)
    {
        showField(app_, *username_, "username", visible);
        showField(app_, *password_, "password", visible);
        showField(app_, *repeat_, "repeat", visible);
    }

    void onRelease(const std::string& button)
    {
        App& app = app_;
        if (button == BUTTON_CREATE)
            createAccount();
        else if (button == BUTTON_BACK)
            shrinkElements(app, *group_,
                           [this, &app]
                           {
                               deleteObject(group_);
                               group_ = nullptr;
                               username_ = password_ = repeat_ = nullptr;
                               backToLoginMenu(app, "Create account - out");
                           });
    }

    void createAccount()
    {
        App& app = app_;
        const std::string name = username_->text(), password = password_->text();
        if (password != repeat_->text())
        {
            app.engine.native().showAlert(ERROR, "The passwords do not match!", {OK});
            return;
        }
        if (trim(name).empty() || trim(password).empty())
        {
            app.engine.native().showAlert(ERROR, "The passwords/username can not be empty", {OK});
            return;
        }
        showLoading(app, CONNECTING, {}, true);
        showFields(false);
        app.engine.setTextFocus(nullptr, nullptr);
        myParse::vesperCreateUser(
            app, newPlayerId(app), trim(name), std::nullopt, COUNTRY_DEFAULT, passwordHash(app, password),
            [&app]
            {
                myParse::parseSessionTokenSave(app);
                app.engine.scenes().gotoScene(SCENE_CHOOSE_COUNTRY, ANIM_SLIDE_DOWN, 500);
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

    /// A request that answers nothing (not sent, or a server error): once the indicator is gone the
    /// fields show again.
    void watchUnanswered()
    {
        App& app = app_;
        app.engine.timers().cancel(watch_);
        watch_ = whenIndicatorGone(app, SCENE_CREATE_ACCOUNT,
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
    TextField* repeat_ = nullptr;
    TimerHandle watch_;
};

} // namespace

std::unique_ptr<Scene> makeCreateAccountScene(App& app)
{
    return std::make_unique<CreateAccountScene>(app);
}

} // namespace mh
