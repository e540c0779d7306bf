// The main menu (mainMenu): the title between two lines, the buttons flying in, the two characters peeking
// in from the sides, dropping onto the upper line and hopping there, and the switches for music and sound
// effects, which are stored at once.

#include "menus/main_menu.h"

#include "menus/menu_characters.h"
#include "menus/menu_widgets.h"
#include "online/entry_points.h"
#include "social/entry_points.h"
#include "toolkit/services.h"
#include "toolkit/widgets.h"

namespace mh
{

namespace
{

// Builds the menu in create, animates it with timers and tweens stashed in the app, and answers
// touches through one handler. Labels, buttons and touch areas go into the scene's view, and
// onTouch picks the action from the touched object's name. The characters peek in, come down and
// hop through a chain of delayed callbacks that hold raw pointers to them, so exit must cancel
// timers and tweens before it frees the characters. The music and sound switches read their state
// from the app's info table, which setInfo changes and passes to the database in one go.
bool isDisabled(const DisplayObject& o)
{
    // A missing entry means enabled, so buttons need no set-up; onTouch adds the field when a
    // button must not fire twice.
    auto it = o.fields.find("disabled");
    return it != o.fields.end() && it->second != 0;
}

class MainMenuScene : public Scene
{
public:
    explicit MainMenuScene(App& app)
        : app_(app)
    {
    }

    void create(const SceneParams&) override
    {
        App& app = app_;
        app.level = 1;
        androidKeyInit(app,
                       [&app]
                       {
                           // A page cannot end: closing the store there would lose every later save,
                           // so in a browser the back key does nothing on the menu.
                           if (!Engine::canEnd())
                               return;
                           // The Exit event goes out before the quit request, so the app hears of
                           // the end first.
                           app.engine.systemEvent(SystemEvent::Exit);
                           app.engine.requestQuit();
                       });

        // c is the vertical middle; the title, lines and buttons are placed from it, while the
        // how-to-play and invite texts keep their distance from the screen's bottom and top edges.
        const GlobalRecord& G = app.Global;
        const float W = G.screenWidth, H = G.screenHeight, c = H / 2;
        Group& g = view();
        auto handler = [this](const TouchEvent& e) { return onTouch(e); };

        for (float y : {c - 51, c + 51})
            addMenuLine(g, 0, W, y, 8);
        const auto white = std::string("W");
        createText(&g, "PIM   TUK", 50, FONT7, W / 2, c - 10, "C", white);
        createText(&g, "&", 35, FONT7, W / 2 - 7, c - 6, "C", white);
        createText(&g, " MIRRORHOP  ", 28, FONT7, W / 2, c + 27, "C", white);
        createText(&g, " HOW TO PLAY? ", 26, FONT7, W / 2, H - 18, "C", white);
        addTouchArea(g, "", W / 2, H - 20, W / 2, 35, handler);
        createText(&g, " INVITE FRIENDS ", 26, FONT7, W / 2, 18, "C", white);
        addTouchArea(g, "invite", W / 2, 20, W / 2, 35, handler);

        // Fills in the arguments the picture buttons have in common; the rest are shape, icon,
        // size, x, y, colour code, start x, delay and rotation. onTouch compares names with these
        // same icon constants.
        auto button = [&](auto... args) -> Group& { return slideInButton(app, g, handler, args...); };
        // The row's centres stand at -165, -55, 55 and 165 from the middle, 110 apart, which
        // leaves 10 between buttons 100 wide.
        const float row = c + 105;
        button(SHAPE_CIRCLE_BIG, BUTTON_PLAY, 124, W / 2, c - 117, "G", W / 2 - 600, 1000, 720);
        button(SHAPE_SQUARE, BUTTON_LEADERBOARD, 100, W / 2 - 165, row, "P", W / 2 - 165 + 1000, 900, 0);
        // The on and off pictures share place, start and delay, so they fly in as one and a tap
        // just swaps which is visible.
        musicOn_ =
            &button(SHAPE_SQUARE, BUTTON_MUSIC_ON, 100, W / 2 - 55, row, "Y", W / 2 - 55 + 1000, 1000, 0);
        musicOff_ =
            &button(SHAPE_SQUARE, BUTTON_MUSIC_OFF, 100, W / 2 - 55, row, "Y", W / 2 - 55 + 1000, 1000, 0);
        sfxOn_ = &button(SHAPE_SQUARE, BUTTON_SFX_ON, 100, W / 2 + 55, row, "B", W / 2 + 55 + 1000, 1100, 0);
        sfxOff_ =
            &button(SHAPE_SQUARE, BUTTON_SFX_OFF, 100, W / 2 + 55, row, "B", W / 2 + 55 + 1000, 1100, 0);
        button(SHAPE_SQUARE, BUTTON_WALL, 100, W / 2 + 165, row, "R", W / 2 + 165 + 1000, 1200, 0);
        // Any stored value but 1 shows the off picture.
        showPair(*musicOn_, *musicOff_, app.info[INFO_MUSIC_ON] == 1);
        showPair(*sfxOn_, *sfxOff_, app.info[INFO_SFX_ON] == 1);

        startCharacters(W, c);
    }

    // onTouch drops touches while this flag is set, so the menu reacts from here on.
    void enter(const SceneParams&) override { app_.isCreateScene = false; }

    // Marks the objects done so that late touches are dropped, then cancels tweens and timers, and
    // frees the characters last. Pending callbacks hold raw Character pointers and would use freed
    // memory if they ran after the resets.
    void exit() override
    {
        forEachObject(view(), [](DisplayObject& o) { o.done = true; });
        clearTransitionsStash(app_);
        removeTimers(app_);
        pim_.reset();
        tuk_.reset();
    }

    // The resets do nothing after exit, and free the characters if exit was not called. They come
    // before the loop because the characters were built inside this view.
    void destroy() override
    {
        pim_.reset();
        tuk_.reset();
        Group& g = view();
        // Deletes from the front until the group is empty; a rising index would skip children as
        // the list shrinks.
        while (g.numChildren() > 0)
            deleteObject(&g.child(0));
    }

private:
    static void showPair(Group& on, Group& off, bool isOn)
    {
        on.isVisible = isOn;
        off.isVisible = !isOn;
    }

    /// Slides a character along x over time ms from delay on, with exponential in-out easing.
    void slide(Character& who, float toX, double delay, double time)
    {
        TweenSpec t;
        t.to.x = toX;
        t.delay = delay;
        t.time = time;
        t.easing = Easing::InOutExpo;
        // Stashed so that exit can cancel it with clearTransitionsStash.
        app_.stashTween(who.group(), t);
    }

    /// Peeks 40 units in from an edge at `at`, and slides back out 2000 ms after arriving.
    void peek(Character& who, float inwards, double at, SoundId sound)
    {
        App& app = app_;
        Character* c = &who;
        app.stashTimer(at,
                       [this, &app, c, inwards, sound]
                       {
                           playSound(app, sound);
                           // Read when the timer fires and before the first slide starts, so it is
                           // the off-screen position the second slide returns to.
                           float outX = c->group().x;
                           slide(*c, outX + inwards, 0, 1000);
                           // Both slides are queued now; the second one's 3000 ms delay covers the
                           // 1000 ms way in and the 2000 ms stay. Started at 2000, Pim is in by
                           // 3000, leaves at 5000 and is out at 6500, before the entrance at 7000.
                           slide(*c, outX, 1000 + 2000, 1500);
                       });
    }

    /// Comes down from above the top edge at `at`, turned by turn, and drops onto the upper line 2000 ms
    /// later while turning a further 180°; then hops on the line.
    void entrance(Character& who, float x, float turn, double at, SoundId intro, SoundId amazing, float c)
    {
        App& app = app_;
        Character* ch = &who;
        app.stashTimer(at,
                       [&app, ch, x, turn, intro, amazing, c]
                       {
                           Group& g = ch->group();
                           g.rotation = turn;
                           g.x = x;
                           g.y = -42;
                           playSound(app, intro);
                           TweenSpec down;
                           down.to.y = 30;
                           down.time = 1000;
                           down.easing = Easing::InOutQuart;
                           app.stashTween(g, down);
                           // Counted from the start of the descent, which takes 1000 ms, so the
                           // character hangs at y 30 for another 1000 ms.
                           app.stashTimer(2000,
                                          [&app, ch, turn, amazing, c]
                                          {
                                              playSound(app, amazing);
                                              TweenSpec drop;
                                              drop.to.y = c - 88;
                                              // Pim turns from -90 to 90 and Tuk from 90 to 270.
                                              drop.to.rotation = turn + 180;
                                              drop.time = 600;
                                              drop.easing = Easing::InOutQuart;
                                              // Hopping starts once the drop has ended: for Pim at
                                              // 7000 + 2000 + 600 = 9600 ms, for Tuk 1000 ms
                                              // later.
                                              drop.onComplete = [&app, ch] { keepHopping(app, *ch, false); };
                                              app.stashTween(ch->group(), drop);
                                          });
                       });
    }

    void startCharacters(float W, float c)
    {
        App& app = app_;
        const float restLine = c - 85;
        // Pim waits 30 units beyond the right edge and Tuk 30 beyond the left, so a peek of 40
        // brings their positions 10 units inside the screen.
        pim_ = std::make_unique<Character>(
            app, view(), menuCharacterSpec(app, SIDE_LEFT, W + 30, 100, 0, restLine, false));
        tuk_ = std::make_unique<Character>(app, view(),
                                           menuCharacterSpec(app, SIDE_RIGHT, -30, 100, 0, restLine, false));
        pim_->blink();
        tuk_->blink();
        peek(*pim_, -40, 2000, app.Sound.sndPeek);
        peek(*tuk_, 40, 3000, app.Sound.sndPeek2);
        entrance(*pim_, 120, -90, 7000, app.Sound.sndIntro2, app.Sound.sndAmazing2, c);
        entrance(*tuk_, W - 120, 90, 8000, app.Sound.sndIntro, app.Sound.sndAmazing, c);
    }

    // Acts when a touch begins, not on release, and returns true even for touches it ignores.
    bool onTouch(const TouchEvent& e)
    {
        DisplayObject* target = e.target;
        if (target->done || isDisabled(*target) || app_.isCreateScene || e.phase != TouchEvent::Phase::Began)
            return true;
        App& app = app_;
        const std::string name = target->name;
        playSound(app, app.Sound.sndClick);
        if (name == BUTTON_PLAY)
        {
            // INFO_ENTER at 0 sends the player to how-to-play first, any other value straight into
            // the game.
            app.engine.scenes().gotoScene(app.info[INFO_ENTER] == 0 ? SCENE_HOW_TO_PLAY : SCENE_GAME,
                                          ANIM_FADE, 500);
        }
        else if ((name == BUTTON_LEADERBOARD || name == BUTTON_WALL) && !isNetworkOn(app))
        {
            // This branch stands before the ones for the two buttons, so without a network neither
            // of those is reached.
            app.engine.native().showAlert(INFO, NO_NET, {OK});
        }
        else if (name == BUTTON_WALL)
        {
            myCrossPromotion::show(app);
        }
        else if (name == BUTTON_LEADERBOARD)
        {
            // Blocks a second tap while the session check is pending. Both outcomes lead to the
            // leaderboard, so the field is not cleared here.
            target->fields["disabled"] = 1;
            showLoading(app);
            myParse::parseCheckSession(
                app, [&app] { gotoLeaderboard(app); }, [&app] { gotoLeaderboard(app); });
        }
        else if (name == BUTTON_MUSIC_ON)
        {
            // The picture shows the present state, so touching the on picture turns the music off.
            showPair(*musicOn_, *musicOff_, false);
            app.engine.audio().stop(1);
            app.engine.trace().write("music", {{"on", false}});
            setInfo(INFO_MUSIC_ON, 0);
        }
        else if (name == BUTTON_MUSIC_OFF)
        {
            showPair(*musicOn_, *musicOff_, true);
            app.engine.audio().stop(1);
            playMusic(app);
            setInfo(INFO_MUSIC_ON, 1);
        }
        else if (name == BUTTON_SFX_ON)
        {
            // Just the setting changes here; the click above was played before it did.
            showPair(*sfxOn_, *sfxOff_, false);
            setInfo(INFO_SFX_ON, 0);
        }
        else if (name == BUTTON_SFX_OFF)
        {
            showPair(*sfxOn_, *sfxOff_, true);
            setInfo(INFO_SFX_ON, 1);
        }
        else if (name == "invite")
        {
            myNewFacebook::inviteFriendsDialog(app);
        }
        else
        {
            // Catch-all: a name that matches no branch above opens how-to-play, so a new button
            // needs its own branch before this one.
            app.engine.scenes().gotoScene(SCENE_HOW_TO_PLAY, ANIM_FADE, 500);
        }
        return true;
    }

    // Memory and database are updated together, and the whole info table is passed on, not the one
    // key. The key serves as an index, so it must be valid and not negative.
    void setInfo(int key, int value)
    {
        app_.info[static_cast<size_t>(key)] = value;
        app_.db.updateInfo(app_.info);
    }

    App& app_;
    // These four point at groups inside the view; create sets them, and they dangle once destroy
    // has deleted the view's children.
    Group* musicOn_ = nullptr;
    Group* musicOff_ = nullptr;
    Group* sfxOn_ = nullptr;
    Group* sfxOff_ = nullptr;
    std::unique_ptr<Character> pim_, tuk_;
};

} // namespace

std::unique_ptr<Scene> makeMainMenuScene(App& app)
{
    return std::make_unique<MainMenuScene>(app);
}

} // namespace mh
