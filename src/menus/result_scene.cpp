// The result scene (declareResult): the board of the run's weighted counters with the total, the best
// score of the current player id in table USERS, the buttons, the leaderboard caption and the share row,
// and the two characters that fall onto the upper line and keep hopping.

#include "menus/result_scene.h"

#include "app/run_counts.h"
#include "menus/menu_characters.h"
#include "menus/menu_widgets.h"
#include "online/entry_points.h"
#include "social/entry_points.h"
#include "social/rate_prompt.h"
#include "toolkit/services.h"
#include "toolkit/widgets.h"

namespace mh
{

namespace
{

// Shows how a run ended: create weighs the run's counters, compares the total with the stored best
// and settles newBest_, which then steers the heading, the sounds, the hops and when the share row
// comes. An ordinary result gets the row after a short wait; a new best first shows a caption that
// flies to the leaderboard button and brings the row on landing. Timers and tweens are stashed in
// the app and refer to the scene or its characters, so exit cancels them before freeing the
// characters. Touches go to onTouch, which acts by the name of the touched object.
bool isDisabled(const DisplayObject& o)
{
    auto it = o.fields.find("disabled");
    return it != o.fields.end() && it->second != 0;
}

class ResultScene : public Scene
{
public:
    explicit ResultScene(App& app)
        : app_(app)
    {
    }

    void create(const SceneParams& params) override
    {
        App& app = app_;
        app.level = 1;
        // Here the back key returns to the main menu rather than ending the app.
        androidKeyInit(app, [&app] { app.engine.scenes().gotoScene(SCENE_MAIN_MENU, ANIM_FADE, 500); });

        const GlobalRecord& G = app.Global;
        const float W = G.screenWidth, H = G.screenHeight, c = H / 2;
        Group& g = view();
        auto handler = [this](const TouchEvent& e) { return onTouch(e); };

        // Without a player id, scores are kept under the one name unknown, so such runs share a
        // best.
        const std::string playerId = app.me.id.empty() ? "unknown" : app.me.id;
        // plain holds the raw counts and points the weighted ones, both shown on the board; the
        // total is worked out from plain.
        const RunCounts plain = param<RunCounts>(params, "counts");
        const RunCounts points = weighted(plain);
        const long long total = totalScore(plain);
        // A best that cannot be read is not taken for 0: no new best is written over it.
        const std::optional<long long> best = app.db.tryReadScore(playerId);
        // Strictly greater counts: with a stored best of 500, a total of 500 is no new best and
        // 501 is. It must be settled before the buttons, characters and timers below, which depend
        // on it.
        newBest_ = best && *best < total;
        if (newBest_)
        {
            createText(&g, "NEW HIGHSCORE!", 46, FONT7, W / 2, 35, "C", std::string("W"));
            // Stored at once together with the replay, whether or not the player goes on to send
            // the score.
            app.db.updateScoreLocal(playerId, total, param<std::string>(params, "replay"));
        }
        else
        {
            // The line is left out when the best could not be read, since there is no number to
            // show.
            if (best)
                createText(&g, "PERSONAL BEST: " + std::to_string(*best), 30, FONT7, W / 2, 25, "C",
                           std::string("W"));
            createText(&g, " INVITE FRIENDS ", 26, FONT7, W / 2, 60, "C", std::string("W"));
            addTouchArea(g, "invite", W / 2, 60, W / 2, 40, handler);
        }
        // The best traced here is the value read before the update above, or null when it could
        // not be read.
        app.engine.trace().write("result", {{"total", total},
                                            {"best", best ? nlohmann::ordered_json(*best) : nullptr},
                                            {"newBest", newBest_}});

        // The board.
        struct Row
        {
            const char* label;
            int count;
            int points;
            int weight;
            // Offset from the vertical middle; the rows lie 55 apart, at -100, -45 and 10.
            float dy;
        };
        const Row rows[] = {{"Time:", plain.time, points.time, COUNTER_WEIGHTS.time, -100},
                            {"Stars:", plain.stars, points.stars, COUNTER_WEIGHTS.stars, -45},
                            {"Squares:", plain.squares, points.squares, COUNTER_WEIGHTS.squares, 10}};
        for (const Row& r : rows)
        {
            createText(&g, r.label, 32, FONT7, W / 2 - 190, c + r.dy, "L", std::string("W"));
            // Shows where the points come from: 12 stars at a weight of 10 would read 12*10. The
            // weight is taken from COUNTER_WEIGHTS, so the board follows a change there.
            createText(&g, std::to_string(r.count) + "*" + std::to_string(r.weight), 24, FONT7, W / 2 + 15,
                       c + r.dy + 3, "C", std::string("W"));
            createText(&g, std::to_string(r.points), 38, FONT7, W / 2 + 190, c + r.dy, "R", std::string("W"));
        }
        createText(&g, "TOTAL", 42, FONT7, W / 2 - 190, c + 100, "L", std::string("W"));
        createText(&g, std::to_string(total), 46, FONT7, W / 2 + 190, c + 100, "R", std::string("W"));
        addMenuLine(g, 0, W, c - 150, 8);
        addMenuLine(g, 0, W, c + 150, 8);
        // Separates the rows, the last of them at c + 10, from the total at c + 100.
        addMenuLine(g, W / 2 - 190, W / 2 + 190, c + 50, 3);

        // The buttons.
        auto button = [&](auto... args) -> Group& { return slideInButton(app, g, handler, args...); };
        const float row = c + 204;
        button(SHAPE_CIRCLE_BIG, BUTTON_PLAY, 124, W / 2, c - 216, "G", W / 2 - 600, 1000, 720);
        // Kept for the pulse below. It starts 1000 to the right of its place, W / 2 - 165 + 1000 =
        // W / 2 + 835; the menu and wall buttons follow the same sum, each 100 ms after the one
        // before.
        Group& leaderboard =
            button(SHAPE_SQUARE, BUTTON_LEADERBOARD, 100, W / 2 - 165, row, "P", W / 2 + 835, 1000, 0);
        button(SHAPE_SQUARE, BUTTON_MENU, 100, W / 2 - 55, row, "B", W / 2 + 945, 1100, 0);
        button(SHAPE_SQUARE, BUTTON_WALL, 100, W / 2 + 55, row, "R", W / 2 + 1055, 1200, 0);
        button(SHAPE_SQUARE, BUTTON_RATE, 100, W / 2 + 164, row, "Y", W / 2 + 1165, 1300, 0);
        if (newBest_)
            pulse(leaderboard.weak<Group>());

        startCharacters(c);

        if (!newBest_)
        {
            app.stashTimer(2500, [this] { showShareRow(); });
        }
        else
        {
            Text& caption =
                createText(&g, "SEND SCORE TO LEADERBOARD", 28, FONT7, W / 2, H - 26, "C", std::string("W"));
            // The name leads a tap on the caption into the same onTouch branch as the leaderboard
            // button.
            caption.name = "lb";
            caption.touch = handler;
            // The timer must not keep or assume the caption, so it holds a weak reference and
            // gives up if the text is gone by then.
            WeakRef<Text> ref = caption.weak<Text>();
            app.stashTimer(7000,
                           [this, ref, W, row]
                           {
                               Text* t = ref.get();
                               if (!t)
                                   return;
                               TweenSpec fly;
                               // This is the leaderboard button's place; the caption shrinks to
                               // almost nothing on its way there.
                               fly.to.x = W / 2 - 165;
                               fly.to.y = row;
                               fly.to.xScale = 0.00001f;
                               fly.to.yScale = 0.000001f;
                               fly.time = 700;
                               fly.easing = Easing::InQuad;
                               // The caption sits at H - 26 and the share row at H - 50, so the
                               // row waits until the caption is away: 7000 + 700 = 7700 ms,
                               // against 2500 without a new best.
                               fly.onComplete = [this] { showShareRow(); };
                               app_.stashTween(*t, fly);
                           });
        }
    }

    void enter(const SceneParams&) override
    {
        app_.isCreateScene = false;
        // Asked after the busy flag is cleared: the rating prompt sets it again while it is up.
        if (!newBest_)
        {
            myAds::maybeFullscreenAdMob(app_);
            myRate::maybeShow(app_);
        }
    }

    // The done marks make onTouch drop late touches. Tweens and timers are cancelled before the
    // characters go, because the fall and hop callbacks hold raw pointers to them.
    void exit() override
    {
        forEachObject(view(), [](DisplayObject& o) { o.done = true; });
        clearTransitionsStash(app_);
        removeTimers(app_);
        pim_.reset();
        tuk_.reset();
    }

    // Works with or without a preceding exit, as resetting an empty pointer does nothing.
    void destroy() override
    {
        pim_.reset();
        tuk_.reset();
        Group& g = view();
        while (g.numChildren() > 0)
            deleteObject(&g.child(0));
    }

private:
    // Beats until the button is gone or exit clears the tweens: a wait of 600 ms, 600 ms down to
    // 0.9 and 600 ms back to 1, so one beat takes 1800 ms. The completion of one half starts the
    // next, so the two do not overlap.
    void pulse(WeakRef<Group> ref)
    {
        Group* b = ref.get();
        if (!b)
            return;
        TweenSpec shrink;
        shrink.to.xScale = 0.9f;
        shrink.to.yScale = 0.9f;
        shrink.delay = 600;
        shrink.time = 600;
        shrink.onComplete = [this, ref]
        {
            // Looked up again, since the button may have been deleted during the shrink.
            Group* b2 = ref.get();
            if (!b2)
                return;
            TweenSpec grow;
            grow.to.xScale = 1;
            grow.to.yScale = 1;
            grow.time = 600;
            grow.onComplete = [this, ref] { pulse(ref); };
            app_.stashTween(*b2, grow);
        };
        app_.stashTween(*b, shrink);
    }

    // Puts both characters above the top edge, drops them onto the upper line and later sets them
    // hopping. It needs newBest_, which picks the sound and is handed on to the specs and the
    // hops.
    void startCharacters(float c)
    {
        App& app = app_;
        const float W = app.Global.screenWidth;
        // The upper line is drawn at c - 150, so the rest position lies 32 units above it.
        const float restLine = c - 182;
        CharacterSpec pimSpec = menuCharacterSpec(app, SIDE_LEFT, 120, -40, 90, restLine, newBest_);
        CharacterSpec tukSpec = menuCharacterSpec(app, SIDE_RIGHT, W - 120, -40, -90, restLine, newBest_);
        pimSpec.blinkClosedScale = tukSpec.blinkClosedScale = 0.01f;
        // The specs are moved away here and in the next line, so changes to them must come before.
        pim_ = std::make_unique<Character>(app, view(), std::move(pimSpec));
        tuk_ = std::make_unique<Character>(app, view(), std::move(tukSpec));
        pim_->blink();
        tuk_->blink();
        // The timer keeps a raw pointer to the character, which holds because exit removes the
        // timers before it resets the characters.
        auto fall = [this, &app, restLine](Character* who, double delay)
        {
            app.stashTimer(delay,
                           [this, &app, who, restLine]
                           {
                               playSound(app, newBest_ ? app.Sound.sndTriumph : app.Sound.sndSad);
                               TweenSpec drop;
                               drop.to.y = restLine;
                               drop.time = 600;
                               drop.easing = Easing::InQuad;
                               app.stashTween(who->group(), drop);
                           });
        };
        // A fall lasts 600 ms, so Tuk is down at 2100 and Pim at 2250, both before the earliest
        // hop, 2500 for Pim and 3000 for Tuk.
        fall(tuk_.get(), 1500);
        fall(pim_.get(), 1650);
        Character* pim = pim_.get();
        Character* tuk = tuk_.get();
        bool best = newBest_;
        // Both delays are drawn from the same generator, Pim's first; swapping the two lines can
        // change the timing of a run with a fixed seed.
        app.stashTimer(app.random.between(2500, 3000), [&app, pim, best] { keepHopping(app, *pim, best); });
        app.stashTimer(app.random.between(3000, 4000), [&app, tuk, best] { keepHopping(app, *tuk, best); });
    }

    // Builds the row once per scene object however often it is called; the flag is set before the
    // buttons are made.
    void showShareRow()
    {
        if (shareRowShown_)
            return;
        shareRowShown_ = true;
        const float W = app_.Global.screenWidth, H = app_.Global.screenHeight;
        struct Share
        {
            const char* icon;
            float dx;
            const char* code;
            double delay;
        };
        // Places are 110 apart for pictures 100 wide. The starts are staggered by 100 ms and a
        // slide takes 800, so the last button settles 300 + 800 = 1100 ms after the call.
        for (const Share& s : {Share{BUTTON_FACEBOOK, -165, "DB", 0}, Share{BUTTON_EMAIL, -55, "G", 100},
                               Share{BUTTON_SMS, 55, "O", 200}, Share{BUTTON_TWITTER, 165, "B", 300}})
            createPictureButton(app_, {.parent = &view(),
                                       .listener = [this](const TouchEvent& e) { return onTouch(e); },
                                       .shape = SHAPE_SQUARE,
                                       .icon = s.icon,
                                       .width = 100,
                                       .height = 100,
                                       .x = W / 2 + s.dx,
                                       .y = H - 50,
                                       .colorCode = std::string(s.code),
                                       .startX = W / 2 + s.dx + 1000,
                                       .startY = H - 50,
                                       .time = 800,
                                       .delay = s.delay});
        app_.engine.trace().write("share-row", {{"shown", true}});
    }

    // Acts when a touch begins, and ignores objects marked done or disabled as well as any touch
    // while the app's busy flag is set. Ignored touches return true too.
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
            // Goes straight to the game, without the main menu's INFO_ENTER check, as a run has
            // just been played.
            app.engine.scenes().gotoScene(SCENE_GAME, ANIM_FADE, 500);
        }
        else if (name == BUTTON_MENU)
        {
            app.engine.scenes().gotoScene(SCENE_MAIN_MENU, ANIM_FADE, 500);
        }
        else if ((name == BUTTON_LEADERBOARD || name == BUTTON_WALL || name == BUTTON_RATE) &&
                 !isNetworkOn(app))
        {
            // Checked ahead of the three buttons' own branches, which are thus not reached without
            // a network.
            app.engine.native().showAlert(INFO, NO_NET, {OK});
        }
        else if (name == BUTTON_WALL)
        {
            myCrossPromotion::show(app);
        }
        else if (name == BUTTON_RATE)
        {
            myRate::show(app);
        }
        else if (name == BUTTON_LEADERBOARD || name == "lb")
        {
            // Set on the touched object alone, be it the button or the caption, so that the same
            // object cannot start a second session check.
            target->fields["disabled"] = 1;
            showLoading(app);
            myParse::parseCheckSession(
                app, [&app] { gotoLeaderboard(app); }, [&app] { gotoLeaderboard(app); });
        }
        else if (name == BUTTON_FACEBOOK)
        {
            // Logged before the share call, so the event records the tap and not a finished share;
            // the other share branches keep the same order.
            logEvent(app, "Share - FB");
            mySocial::shareFacebook(app);
        }
        else if (name == BUTTON_TWITTER)
        {
            logEvent(app, "Share - TWITTER");
            mySocial::shareTwitter(app);
        }
        else if (name == BUTTON_SMS)
        {
            logEvent(app, "Share - SMS");
            mySocial::shareSMS(app);
        }
        else if (name == BUTTON_EMAIL)
        {
            logEvent(app, "Share - EMAIL");
            mySocial::shareEmail(app);
        }
        else if (name == "invite")
        {
            // Last branch: a name that matches none of them gets the click sound and nothing else,
            // so a new button needs a branch of its own.
            myNewFacebook::inviteFriendsDialog(app);
        }
        return true;
    }

    App& app_;
    // False until create has read the stored best; enter and the delayed callbacks read it later.
    bool newBest_ = false;
    // Not cleared again once set, so another row needs a new scene object.
    bool shareRowShown_ = false;
    // Owned here, while the fall and hop timers hold plain pointers to the same objects.
    std::unique_ptr<Character> pim_, tuk_;
};

} // namespace

std::unique_ptr<Scene> makeResultScene(App& app)
{
    return std::make_unique<ResultScene>(app);
}

} // namespace mh
