// The tutorial: the game's play field and characters (game/character.h) with nothing coming at them,
// teaching the two controls in four scripted steps, then offering to start the game.
//
//   | step | comes                                  | Pim     | Tuk     | veil on | done by                |
//   | 1    | 2000 ms after create                   | ground  | held    | left    | a jump of Pim          |
//   | 2    | 1250 ms after the jump of step 1       | held    | ground  | right   | a jump of Tuk          |
//   | 3    | 1250 ms after the jump of step 2       | ground  | held    | left    | a high jump of Pim     |
//   | 4    | 1300 ms after the high jump of step 3  | held    | ground  | right   | a high jump of Tuk     |
//   | 5    | 1300 ms after the high jump of step 4  | as left | as left | none    | " LET'S GO!!! " / Play |
//
// A held character is in STATE_FALLING, which the jump code ignores taps in. The run counter gameTime
// is the tap switch: 0 ignores every tap (before step 1 and between a step's completing tap and the next
// step), 1 takes them. The HUD texts and the three life markers of each side are there but hidden; the
// bonus bar stays empty. Every step writes {"ev":"tutorial","step":N}.

#include "game/character.h"
#include "game/game_scene.h"
#include "game/patterns.h"
#include "game/play_field.h"
#include "game/scenes.h"
#include "toolkit/services.h"
#include "toolkit/widgets.h"

#include <array>

namespace mh
{

namespace
{

/// One row of the step table; a missing state leaves the character as it is.
struct TutorialStep
{
    std::optional<int> pimState, tukState;
    const char* text;
    bool onLeft;     ///< the label runs up the left edge (else down the right edge)
    float labelTurn; ///< degrees added to the label's rotation
    float leftVeil, rightVeil;
};

constexpr float VEIL_OFF = 0, VEIL_ON = 0.2f; // an unveiled half is not drawn (it still takes touches)

const std::array<TutorialStep, 5> STEPS = {{
    {STATE_GROUND, std::nullopt, "TAP LEFT SIDE TO JUMP WITH PIM", true, -90, VEIL_ON, VEIL_OFF},
    {STATE_FALLING, STATE_GROUND, "TAP RIGHT SIDE TO JUMP WITH TUK", false, 180, VEIL_OFF, VEIL_ON},
    {STATE_GROUND, STATE_FALLING, "DOUBLE TAP LEFT SIDE FOR HIGH JUMP WITH PIM", true, -180, VEIL_ON,
     VEIL_OFF},
    {STATE_FALLING, STATE_GROUND, "DOUBLE TAP RIGHT SIDE FOR HIGH JUMP WITH TUK", false, 180, VEIL_OFF,
     VEIL_ON},
    {std::nullopt, std::nullopt, nullptr, false, 0, VEIL_OFF, VEIL_OFF},
}};

constexpr int LAST_STEP = 5;
constexpr double JUMP_STEP_DELAY = 1250;      // after the tap that completes step 1 or 2
constexpr double HIGH_JUMP_STEP_DELAY = 1300; // after the tap that completes step 3 or 4

class TutorialScene : public Scene
{
public:
    explicit TutorialScene(App& app)
        : app_(app)
    {
    }

    void create(const SceneParams&) override
    {
        androidKeyInit(app_, [this] { app_.engine.scenes().gotoScene(SCENE_HOW_TO_PLAY, ANIM_FADE, 500); });
        app_.info[INFO_ENTER] += 1;
        app_.db.updateInfo(app_.info);
        app_.gameTime = 0;
        app_.gameSquares = 0;
        app_.gameStars = 0;
        GameTables tables(app_.random);
        speed_ = tables.level(app_.level).speed;
        build();
        app_.stashTimer(2000, [this] { nextTutorialStep(); });
        app_.sceneKeyListener = [this](const KeyEvent& k) { return onKey(k); };
    }

    void enter(const SceneParams&) override
    {
        app_.isCreateScene = false;
        playSound(app_, app_.Sound.sndGo);
    }

    void exit() override
    {
        for (const auto& ref : endControls_)
            if (DisplayObject* o = ref.get())
                o->done = true;
        clearTransitionsStash(app_);
        removeTimers(app_);
        app_.sceneKeyListener = nullptr;
        pim_.reset();
        tuk_.reset();
        deleteObject(field_.get());
        deleteObject(hud_.get());
    }

private:
    void build()
    {
        const float H = app_.Global.screenHeight;
        PlayField pf = buildPlayField(
            app_, view(), [this](int side, const TouchEvent& e) { return onZone(side, e); }, app_.random);
        Group& hud = *pf.hud;
        hud_ = hud.weak<Group>();
        field_ = pf.field->weak<Group>();
        // The lesson has no counters, lives or bonus to show; its characters wait for their step.
        for (Text* t : {pf.squaresText, pf.starsText, pf.timeText, pf.levelText})
            t->alpha = 0;
        pf.markers->isVisible = false;
        leftZone_ = pf.leftZone->weak<Rect>();
        rightZone_ = pf.rightZone->weak<Rect>();
        pim_ = std::move(pf.pim);
        tuk_ = std::move(pf.tuk);
        for (Character* c : {pim_.get(), tuk_.get()})
            c->setState(STATE_FALLING);

        Text& label = createText(&hud, "TUTORIAL", 24, FONT7, 15, H / 2, "C", "W");
        label.alpha = 0;
        label.name = "tutorialLabel";
        label_ = label.weak<Text>();
    }

    void nextTutorialStep()
    {
        app_.gameTime = 1;
        tutorialStep_ += 1;
        app_.engine.trace().write("tutorial", {{"step", tutorialStep_}});
        Text* label = label_.get();
        if (label)
            label->alpha = 1;
        const TutorialStep& row = STEPS[static_cast<size_t>(tutorialStep_ - 1)];
        if (row.pimState)
            pim_->setState(*row.pimState);
        if (row.tukState)
            tuk_->setState(*row.tukState);
        if (label)
        {
            if (row.text)
            {
                label->setText(row.text);
                label->x = row.onLeft ? 30 : app_.Global.screenWidth - 30;
                label->rotation += row.labelTurn;
            }
            else
                label->alpha = 0;
        }
        if (Rect* z = leftZone_.get())
            z->alpha = row.leftVeil;
        if (Rect* z = rightZone_.get())
            z->alpha = row.rightVeil;
        if (tutorialStep_ == LAST_STEP)
            showEndControls();
    }

    bool onZone(int side, const TouchEvent& e)
    {
        if (e.phase != TouchEvent::Phase::Began || app_.gameTime == 0 || tutorialStep_ == LAST_STEP)
            return true;
        Character& c = side == SIDE_LEFT ? *pim_ : *tuk_;
        TapResult result = c.tap(speed_);
        if (tutorialStep_ <= 2 && result == TapResult::Jump)
        {
            // One normal jump completes the step: no second tap may turn it into a high jump.
            app_.gameTime = 0;
            c.setState(STATE_FALLING);
            app_.stashTimer(JUMP_STEP_DELAY, [this] { nextTutorialStep(); });
        }
        else if (tutorialStep_ >= 3 && result == TapResult::HighJump)
        {
            app_.gameTime = 0;
            app_.stashTimer(HIGH_JUMP_STEP_DELAY, [this] { nextTutorialStep(); });
        }
        return true;
    }

    /// Desktop play as in the game: Left or A taps the left half, Right or L the right half.
    bool onKey(const KeyEvent& key) { return tapHalfForKey(app_, key); }

    void showEndControls()
    {
        Group* hud = hud_.get();
        if (!hud)
            return;
        const float W = app_.Global.screenWidth;
        const float H = app_.Global.screenHeight;
        auto toGame = [this](const TouchEvent& e)
        {
            if (e.phase != TouchEvent::Phase::Began || !e.target || e.target->done)
                return true;
            playSound(app_, app_.Sound.sndClick);
            app_.engine.scenes().gotoScene(SCENE_GAME, ANIM_FADE, 500);
            return true;
        };

        Text& go = createText(hud, " LET'S GO!!! ", 30, FONT7, -300, H - 62, "C", "W");
        go.name = "letsGo";
        go.touch = toGame;
        TweenSpec in;
        in.to.x = W * 0.25f;
        in.time = 500;
        in.easing = Easing::OutQuad;
        app_.stashTween(go, in);

        Group& play = createPictureButton(app_, {.parent = hud,
                                                 .listener = toGame,
                                                 .shape = SHAPE_CIRCLE_BIG,
                                                 .icon = BUTTON_PLAY,
                                                 .width = 124,
                                                 .height = 124,
                                                 .x = W * 0.75f,
                                                 .y = H - 62,
                                                 .colorCode = "G",
                                                 .startX = W / 2 + 600,
                                                 .startY = H - 62,
                                                 .time = 500,
                                                 .delay = 0,
                                                 .rotation = -720});
        endControls_ = {go.weak(), play.weak()};
    }

    App& app_;
    double speed_ = 100;
    int tutorialStep_ = 0;
    WeakRef<Group> hud_, field_;
    WeakRef<Text> label_;
    WeakRef<Rect> leftZone_, rightZone_;
    std::array<WeakRef<DisplayObject>, 2> endControls_;
    std::unique_ptr<Character> pim_, tuk_;
};

} // namespace

std::unique_ptr<Scene> makeTutorialScene(App& app)
{
    return std::make_unique<TutorialScene>(app);
}

} // namespace mh
