// The login menu (loginMenu): how a signed-out player gets an account. Two pages in one scene:
//
//   | page           | buttons                 | back (button or key)                            |
//   | 1 login type   | social sign-in, custom  | the main menu ("Login menu - out")              |
//   | 2 custom       | sign in, create account | page 1                                          |
//
// A released button fades the page away, then acts. The social sign-in runs under the loading
// indicator; when the sign-in ends without leaving this scene (cancelled, failed, or never sent for
// want of a connection and the indicator tapped away), page 1 comes back so that the screen is never
// left empty.

#include "online/scenes.h"
#include "online/session.h"
#include "toolkit/services.h"
#include "toolkit/widgets.h"

namespace mh
{

namespace
{

class LoginMenuScene : public Scene
{
public:
    explicit LoginMenuScene(App& app)
        : app_(app)
    {
    }

    void create(const SceneParams&) override
    {
        App& app = app_;
        androidKeyInit(app, [this] { onBack(); });
        buildPage(1);
    }

    void enter(const SceneParams&) override
    {
        App& app = app_;
        app.engine.scenes().removeAllOtherScenes();
        app.isCreateScene = false;
        logEvent(app, "Login menu");
    }

    void exit() override
    {
        App& app = app_;
        app.engine.timers().cancel(watch_);
        clearTransitionsStash(app);
        clearPage();
    }

private:
    void clearPage()
    {
        if (page_)
            deleteObject(page_);
        page_ = nullptr;
    }

    void buildPage(int number)
    {
        App& app = app_;
        const float W = app.Global.screenWidth, H = app.Global.screenHeight;
        clearPage();
        pageNumber_ = number;
        page_ = &view().insert(std::make_unique<Group>());
        Group& g = *page_;
        auto onButton = [this](const TouchEvent& e)
        { return buttonTouch(app_, e, [this](DisplayObject& b) { leave(b.name); }); };
        addScreenLine(app, g, 103);
        addScreenLine(app, g, H / 2 + 50);
        addBackButton(app, g, onButton);
        const bool first = number == 1;
        createText(&g, first ? " LOGIN TYPE " : " CUSTOM LOGIN ", 35, FONT7, W / 2 + 50, 40);
        createText(&g, first ? "** FACEBOOK OR CUSTOM **" : "** LOGIN OR CREATE NEW **", 20, FONT7,
                   W / 2 + 50, 75);
        flyInButton(app, g, onButton, SHAPE_SQUARE, first ? BUTTON_FACEBOOK : BUTTON_LOGIN, 100, 100, W / 2,
                    H / 2 - 3, first ? "DB" : "O", W / 2 + 1000, H / 2 - 3);
        createPictureButton(app, {.parent = &g,
                                  .listener = onButton,
                                  .shape = SHAPE_SQUARE,
                                  .icon = first ? BUTTON_CUSTOM : BUTTON_CREATE,
                                  .width = 100,
                                  .height = 100,
                                  .x = W / 2,
                                  .y = H / 2 + 103,
                                  .colorCode = std::string(first ? "R" : "B"),
                                  .startX = W / 2 - 1000,
                                  .startY = H / 2 + 103,
                                  .time = 800,
                                  .delay = 700});
        createText(&g, "** NO ACTIVATION MAIL, NO SPAM **", 20, FONT7, W / 2, H - 40);
        createText(&g, "** FOR PIM & TUK ONLY **", 20, FONT7, W / 2, H - 15);
    }

    /// Every element fades out; then the button's action.
    void leave(const std::string& button)
    {
        TweenTargets fade;
        fade.alpha = 0;
        finishElements(app_, *page_, fade, 500, [this, button] { act(button); });
    }

    void act(const std::string& button)
    {
        App& app = app_;
        SceneManager& scenes = app.engine.scenes();
        clearPage();
        if (button == BUTTON_BACK)
            onBack();
        else if (button == BUTTON_CUSTOM)
            buildPage(2);
        else if (button == BUTTON_LOGIN)
            scenes.gotoScene(SCENE_LOGIN, ANIM_SLIDE_DOWN, 500);
        else if (button == BUTTON_CREATE)
            scenes.gotoScene(SCENE_CREATE_ACCOUNT, ANIM_SLIDE_DOWN, 500);
        else if (button == BUTTON_FACEBOOK)
        {
            showLoading(app, CONNECTING, {}, true);
            myParse::doFacebookFirstLogin(app);
            watchSignIn();
        }
    }

    /// While the social sign-in runs: once its indicator has gone and the flow has not left this scene,
    /// page 1 comes back.
    void watchSignIn()
    {
        App& app = app_;
        app.engine.timers().cancel(watch_);
        watch_ = whenIndicatorGone(app, SCENE_LOGIN_MENU,
                                   [this]
                                   {
                                       if (!page_)
                                           buildPage(1);
                                   });
    }

    void onBack()
    {
        App& app = app_;
        if (pageNumber_ == 2)
        {
            buildPage(1);
            return;
        }
        app.engine.timers().cancel(watch_);
        app.engine.scenes().gotoScene(SCENE_MAIN_MENU, ANIM_SLIDE_DOWN, 500);
        logEvent(app, "Login menu - out");
    }

    App& app_;
    Group* page_ = nullptr;
    int pageNumber_ = 1;
    TimerHandle watch_;
};

} // namespace

std::unique_ptr<Scene> makeLoginMenuScene(App& app)
{
    return std::make_unique<LoginMenuScene>(app);
}

} // namespace mh
