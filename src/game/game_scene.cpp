/*
 * Plays one run, from building the field to the change to the result scene. create() seeds the
 * run's own generator and starts a timer; startObstacles() then sets going the clock and one chain
 * of obstacles for each side, which re-arm themselves through the app's stash. Physics contacts
 * change lives, counters and the bonus, and the clock brings the levels. A run ends through lose()
 * or backAction(), and both call weightCounters() before gotoResult(). Inputs are kept by step
 * number and the state is hashed at intervals, so a re-play needs the random draws to stay in the
 * same order.
 */
#include "game/game_scene.h"

#include "game/character.h"
#include "game/patterns.h"
#include "game/play_field.h"
#include "game/replay.h"
#include "toolkit/services.h"
#include "toolkit/widgets.h"

#include <algorithm>

namespace mh
{

namespace
{

constexpr double START_DELAY = 1750;   // ms from create to startObstacles
constexpr double RESULT_DELAY = 1600;  // ms from a lost run to the result scene
constexpr double RECOVERY_TIME = 1500; // ms a hit character stays a sensor
constexpr double MIRROR_TIME = 800;

const Color MARKER_RED = color(200, 10, 10);
const Color BONUS_YELLOW = color(241, 197, 14);
const Color BANNER_WHITE{0.97f, 0.97f, 0.98f, 1};

// Each call takes one draw, so a new call or another table size gives the later objects of a
// seeded run other values.
Color randomColor(Random& random)
{
    static const Color table[7] = {color(44, 151, 223), color(80, 215, 138), color(156, 86, 184),
                                   color(231, 75, 60),  color(241, 197, 14), color(230, 125, 33),
                                   color(255, 255, 255)};
    return table[random.between(1, 7) - 1];
}

// Timers and tweens started here capture this without a guard; exit() clears the stash before the
// field and the characters go, so that none of them runs on a scene that is gone.
class GameScene : public Scene
{
public:
    explicit GameScene(App& app)
        : app_(app)
        , W_(app.Global.screenWidth)
        , H_(app.Global.screenHeight)
    {
        // A gameTime of 0 also marks the time before the first clock tick, when onZoneTouch()
        // ignores taps.
        app_.gameSquares = 0;
        app_.gameStars = 0;
        app_.gameTime = 0;
    }

    void create(const SceneParams&) override;
    void enter(const SceneParams&) override;
    void exit() override;

private:
    void build();
    void startObstacles();
    bool onZoneTouch(int side, const TouchEvent& e);
    bool onKey(const KeyEvent& key);
    void backAction();
    void gotoResult();
    void weightCounters();
    void traceCounters();
    void recordInput(RunInput::Kind kind, bool began);
    void playInputs();
    int64_t runStep() const { return app_.engine.steps() - replay_.startStep; }
    uint32_t stateHash() const;
    void checkState();

    // Spawning and collisions.
    void sendOpstacle(int side);
    void spawnCell(int cell, int lane, int side, double v, int& shown);
    void onContact(const ContactEvent& e);
    void hit(Character& c, DisplayObject& square);
    void lose(DisplayObject& a, DisplayObject& b);
    void heartCollected(Character& c, DisplayObject& heart);
    void squarePassed();
    void updateLifeMarkers();
    void flashBody(Character& c, int direction);
    int& lives(int side) { return side == SIDE_LEFT ? leftLives_ : rightLives_; }
    void traceLives();

    // Progression.
    void clockTick();
    void levelUp();
    void dance(Character& c);
    void starCollected();
    void endBonus();

    Character* characterOf(DisplayObject* o)
    {
        if (pf_.pim && o == &pf_.pim->group())
            return pf_.pim.get();
        if (pf_.tuk && o == &pf_.tuk->group())
            return pf_.tuk.get();
        return nullptr;
    }
    bool anyDead() const
    {
        return (pf_.pim && pf_.pim->state() == STATE_DEAD) || (pf_.tuk && pf_.tuk->state() == STATE_DEAD);
    }

    App& app_;
    // The run's own generator: everything the run draws comes from it, so nothing outside the run (the
    // menus' decoration, a resume) shifts the run's draws, and its seed and inputs re-play it.
    Random random_;
    // Empty until create(), because its construction takes random_, which has not been given the
    // run's seed before then.
    std::optional<GameTables> tables_;
    Replay replay_;                     // the run as it is played: seed, canvas, inputs
    RunPlayback* playback_ = nullptr;   // a run watched from outside (a re-play or a recording)
    const Replay* replaying_ = nullptr; // a re-play: inputs come from here instead of the player
    size_t nextInput_ = 0;
    const float W_, H_;

    int levelNumber_ = 1;
    int currentSpeed_ = 100;
    int levelSeconds_ = 0;
    int leftLives_ = 3, rightLives_ = 3;
    // Hearts placed in this level on both sides together; one is the limit, and levelUp() clears
    // the count.
    int heartsThisLevel_ = 0;
    // Set when a level's time is up and cleared 1 s after levelUp(); the spawning timers keep
    // running meanwhile.
    bool spawnPaused_ = false;
    // While this is on, each new cell is a star, the clock stands still and levelUp() waits.
    bool bonusOn_ = false;
    int bonusStars_ = 0;
    bool mirrored_ = false;
    // Set by lose() and gotoResult(); from then on contacts and clock ticks do nothing.
    bool runOver_ = false;
    bool weighted_ = false;
    RunCounts plainCounts_; // the run's counts before weighting, for the result scene
    // The plain counts the HUD shows (the app's counters are weighted at the end of a run).
    int shownSquares_ = 0, shownStars_ = 0, shownTime_ = 0;

    PlayField pf_; // the HUD, the field and its pieces, the characters
    int listener_ = 0;
};

// The order matters: the generator must be seeded before the tables and the field use it, and the
// physics world emptied before build() puts the new pieces in it.
void GameScene::create(const SceneParams& params)
{
    // Null in ordinary play. With a playback that holds no replay, the player's run is recorded;
    // with a replay in it, the run is played from that.
    playback_ = param<RunPlayback*>(params, "playback", nullptr);
    replaying_ = playback_ ? playback_->replay : nullptr;
    replay_.player = app_.me.id.empty() ? "unknown" : app_.me.id;
    replay_.seed = replaying_ ? replaying_->seed : app_.random.bits();
    replay_.fps = static_cast<int>(1000.0 / app_.engine.frameMs() + 0.5);
    replay_.width = W_;
    replay_.height = H_;
    replay_.startStep = app_.engine.steps();
    random_.seed(replay_.seed);
    tables_.emplace(random_);
    currentSpeed_ = tables_->level(1).speed;
    if (replaying_)
        app_.engine.onStepInput = [this] { playInputs(); };
    androidKeyInit(app_,
                   [this]
                   {
                       // Recorded first, since backAction() closes the recording and encodes the
                       // replay.
                       recordInput(RunInput::BACK_KEY, true);
                       backAction();
                   });
    app_.info[INFO_ENTER] += 1;
    app_.db.updateInfo(app_.info);
    // A run's physics starts from an empty world, so that its replay re-plays it to the last bit
    // whatever was played before it (the previous run's bodies are gone with its scene).
    if (!app_.engine.physics().startAfresh())
        app_.engine.log().write("game: bodies of an earlier scene are left in the physics world");
    build();
    // The run's state, every step while the run is on: checkpoints in its replay, checked by a re-play.
    app_.engine.addUpdater(pf_.field->weak(), [this](double) { checkState(); });
    app_.stashTimer(START_DELAY, [this] { startObstacles(); });
    listener_ = app_.engine.physics().addListener([this](const ContactEvent& e) { onContact(e); });
    app_.sceneKeyListener = [this](const KeyEvent& k) { return onKey(k); };
}

void GameScene::build()
{
    pf_ = buildPlayField(
        app_, view(), [this](int s, const TouchEvent& e) { return onZoneTouch(s, e); }, random_);
    updateLifeMarkers();
}

void GameScene::enter(const SceneParams&)
{
    app_.isCreateScene = false;
    playSound(app_, app_.Sound.sndGo);
}

// The stash goes first, as its callbacks use the scene and the pieces deleted below. The
// characters go after the field that holds their groups; their destructors need only tween and
// timer handles.
void GameScene::exit()
{
    clearTransitionsStash(app_);
    removeTimers(app_);
    if (listener_)
        app_.engine.physics().removeListener(listener_);
    listener_ = 0;
    app_.sceneKeyListener = nullptr;
    if (replaying_)
        app_.engine.onStepInput = nullptr;
    deleteObject(pf_.field);
    deleteObject(pf_.hud);
    pf_.field = pf_.hud = nullptr;
    pf_.pim.reset();
    pf_.tuk.reset();
}

// The first tick makes gameTime 1, which lets taps through. The right side's first wait is drawn
// from a later range, 800 to 1800 ms against 400 to 1000, so the two sides tend to start apart.
void GameScene::startObstacles()
{
    clockTick();
    pf_.pim->setState(STATE_GROUND);
    pf_.tuk->setState(STATE_GROUND);
    app_.stashTimer(random_.between(400, 1000), [this] { sendOpstacle(SIDE_LEFT); });
    app_.stashTimer(random_.between(800, 1800), [this] { sendOpstacle(SIDE_RIGHT); });
}

// Nothing is kept once the counters are weighted, when the run's result is fixed, nor in a
// re-play, whose inputs come from the recording.
void GameScene::recordInput(RunInput::Kind kind, bool began)
{
    if (!weighted_ && !replaying_)
        replay_.inputs.push_back({runStep(), kind, began});
}

// Runs each step but hashes only at a checkpoint, or at each step when a trace is asked for. A run
// played live stores the checkpoint's hash; a re-play compares it with the stored one.
void GameScene::checkState()
{
    if (weighted_)
        return;
    const int64_t step = runStep();
    const bool checkpoint = step > 0 && step % REPLAY_CHECKPOINT_STEPS == 0;
    if (!checkpoint && !(playback_ && playback_->trace))
        return;
    const uint32_t h = stateHash();
    if (playback_ && playback_->trace)
        playback_->trace->push_back(h);
    if (!checkpoint)
        return;
    if (!replaying_)
    {
        replay_.checkpoints.push_back(h);
        return;
    }
    // The checkpoint at step REPLAY_CHECKPOINT_STEPS has index 0, the third one has index 2.
    // partsAt is written only while it is negative, so the first difference is the one kept.
    const size_t at = static_cast<size_t>(step / REPLAY_CHECKPOINT_STEPS) - 1;
    if (playback_->partsAt < 0 && at < replaying_->checkpoints.size() && replaying_->checkpoints[at] != h)
        playback_->partsAt = step;
}

// Folds the counters, lives and level into the physics hash by xor and multiplication, which
// depends on their order; changing the list or its order makes checkpoints recorded before differ.
// The unsigned product simply wraps.
uint32_t GameScene::stateHash() const
{
    uint32_t h = app_.engine.physics().stateHash();
    for (int v : {app_.gameSquares, app_.gameStars, app_.gameTime, leftLives_, rightLives_, levelNumber_})
        h = (h ^ static_cast<uint32_t>(v)) * 16777619u;
    return h;
}

void GameScene::playInputs()
{
    // Runs where a window's input is read, before the step's timers: where the player's input landed.
    const std::vector<RunInput>& inputs = replaying_->inputs;
    // Takes all inputs due by now, as several can fall on one step. nextInput_ keeps the place, so
    // an input is played once, and the list must be in step order.
    while (nextInput_ < inputs.size() && inputs[nextInput_].step <= runStep())
    {
        const RunInput in = inputs[nextInput_++];
        if (in.kind == RunInput::BACK_KEY)
        {
            if (!runOver_)
                backAction();
            continue;
        }
        TouchEvent e;
        e.phase = in.began ? TouchEvent::Phase::Began : TouchEvent::Phase::Ended;
        onZoneTouch(in.kind == RunInput::LEFT_HALF ? SIDE_LEFT : SIDE_RIGHT, e);
    }
}

// Touches are recorded before the tests below, even those that turn out to have no effect, so a
// re-play puts them through the same tests.
bool GameScene::onZoneTouch(int side, const TouchEvent& e)
{
    if (e.phase == TouchEvent::Phase::Began || e.phase == TouchEvent::Phase::Ended)
        recordInput(side == SIDE_LEFT ? RunInput::LEFT_HALF : RunInput::RIGHT_HALF,
                    e.phase == TouchEvent::Phase::Began);
    if (e.phase != TouchEvent::Phase::Began)
        return true;
    if (app_.gameTime == 0)
        return true;
    Character& c = side == SIDE_LEFT ? *pf_.pim : *pf_.tuk;
    // Relies on the order of the state numbers: falling, high and dead are all above STATE_RISING.
    // A rising character still gets its tap, for the high jump.
    if (c.state() > STATE_RISING)
        return true;
    c.tap(currentSpeed_);
    return true;
}

bool GameScene::onKey(const KeyEvent& key)
{
    return tapHalfForKey(app_, key);
}

// Closes the run's account once; a second call, as from the Back key after a lost run, changes
// nothing. Must run before gotoResult(), which sends plainCounts_ and the replay with its endStep.
void GameScene::weightCounters()
{
    if (weighted_)
        return;
    weighted_ = true;
    // Copied before the app's counters are overwritten below, because the total score and the
    // result scene take the plain counts.
    plainCounts_ = {app_.gameTime, app_.gameStars, app_.gameSquares};
    const RunCounts w = weighted(plainCounts_);
    app_.gameSquares = w.squares;
    app_.gameStars = w.stars;
    app_.gameTime = w.time;
    replay_.endStep = runStep();
    if (playback_)
    {
        playback_->over = true;
        playback_->total = totalScore(plainCounts_);
        playback_->endStep = replay_.endStep;
        if (!replaying_)
            playback_->recorded = encodeReplay(replay_);
    }
    app_.engine.trace().write("run-over", {{"time", app_.gameTime},
                                           {"stars", app_.gameStars},
                                           {"squares", app_.gameSquares},
                                           {"level", levelNumber_}});
}

void GameScene::backAction()
{
    weightCounters();
    gotoResult();
}

void GameScene::gotoResult()
{
    // Set before the scene changes, so that contacts and ticks during the 500 ms fade no longer
    // count.
    runOver_ = true;
    app_.engine.scenes().gotoScene(SCENE_DECLARE_RESULT, ANIM_FADE, 500,
                                   {{"counts", plainCounts_}, {"replay", encodeReplay(replay_)}});
}

void GameScene::traceCounters()
{
    app_.engine.trace().write("counters",
                              {{"squares", shownSquares_}, {"stars", shownStars_}, {"time", shownTime_}});
}

void GameScene::traceLives()
{
    app_.engine.trace().write("lives", {{"left", leftLives_}, {"right", rightLives_}});
}

// ---- Spawning -------------------------------------------------------------------------------------

void GameScene::sendOpstacle(int side)
{
    // Returning before the next timer is set ends this side's chain.
    if (anyDead())
        return;
    const double v = currentSpeed_;
    // Re-armed before the pause test, so a pause skips rows without breaking the chain. At speed
    // 100 the wait is 2000 to 3000 ms.
    app_.stashTimer(random_.between(static_cast<int>(20 * v), static_cast<int>(30 * v)),
                    [this, side] { sendOpstacle(side); });
    if (spawnPaused_)
        return;
    int number = tables_->choosePattern(levelNumber_, app_.gameTime);
    const Pattern& p = tables_->pattern(number);
    int shown[3] = {0, 0, 0};
    for (int lane = 0; lane < 3; ++lane)
        spawnCell(p.cell(lane), lane, side, v, shown[lane]);
    app_.engine.trace().write(
        "spawn", {{"side", side}, {"pattern", number}, {"cells", {shown[0], shown[1], shown[2]}}});
}

// Places one cell of a row, or nothing: an empty cell stays empty unless the draw for a heart
// succeeds. shown gets the cell after a bonus has turned it into a star, but a heart is still
// reported as an empty cell.
void GameScene::spawnCell(int cell, int lane, int side, double v, int& shown)
{
    const float size = static_cast<float>(tables_->level(levelNumber_).opstacleSize);
    if (bonusOn_)
        cell = CELL_STAR;
    shown = cell;
    const char* shape = nullptr;
    const char* name = nullptr;
    float length = size;
    float spin = 0;
    Color colour;
    bool pickup = false;
    switch (cell)
    {
    case CELL_SQUARE:
    case CELL_LONG_SQUARE:
        shape = SHAPE_GAME_SQUARE;
        name = "square";
        colour = randomColor(random_);
        if (cell == CELL_LONG_SQUARE)
            length = 3 * size;
        break;
    case CELL_STAR:
        shape = SHAPE_GAME_STAR;
        name = "star";
        colour = randomColor(random_);
        spin = static_cast<float>(random_.between(300, 400));
        pickup = true;
        break;
    default:
        // The draw stands first, so each empty cell takes one number whether or not a heart is
        // allowed.
        if (random_.between(1, 20) != 1 || heartsThisLevel_ >= 1)
            return;
        if (lives(side) > 4)
            return;
        ++heartsThisLevel_;
        shape = SHAPE_GAME_HEART;
        name = "heart";
        colour = MARKER_RED;
        pickup = true;
        break;
    }

    auto& o = pf_.field->insert(std::make_unique<Image>(shape, size, length));
    o.name = name;
    o.color = colour;
    o.x = W_ / 2 + side * 8.0f;
    // Left objects start at H/2 - 270 and move to H + 50; right ones start at H/2 + 270 and move
    // to -50. Both cover H/2 + 320.
    o.y = H_ / 2 + side * 270.0f;
    if (cell == CELL_EMPTY)
        o.rotation = 90.0f * side;
    const float endY = side == SIDE_LEFT ? H_ + 50 : -50;

    BodySpec body;
    body.width = size;
    body.height = length;
    const CollisionFilter& f = pickup ? FILTER_PICKUP : FILTER_SQUARE;
    body.categoryBits = f.categoryBits;
    body.maskBits = f.maskBits;
    // A sensor reports its contacts without pushing anything, so pickups do not disturb the
    // character; squares are solid.
    body.isSensor = pickup;
    app_.engine.physics().addBody(o, body);
    o.setWidth(0.001f);

    TweenSpec slide;
    // The centre ends 8 + 63 · lane + size / 2 from the centre line: with a size of 25 that is
    // 20.5, 83.5 and 146.5 for lanes 0, 1 and 2.
    slide.to.x = o.x + side * lane * 63.0f + side * size / 2;
    slide.to.width = size;
    slide.time = 2 * v;
    slide.easing = Easing::InQuad;
    app_.stashTween(o, std::move(slide));

    TweenSpec travel;
    travel.to.y = endY;
    travel.to.rotation = o.rotation + spin;
    // Begins when the slide ends: at speed 100 that is after 200 ms, and the trip then takes 3000
    // ms.
    travel.delay = 2 * v;
    travel.time = 30 * v;
    // Collected pickups are only hidden, so they too are removed here at the end of their trip;
    // the weak reference covers an object that went earlier.
    travel.onComplete = [ref = o.weak()]
    {
        if (DisplayObject* obj = ref.get())
            obj->removeSelf();
    };
    app_.stashTween(o, std::move(travel));
}

// ---- Collisions -----------------------------------------------------------------------------------

void GameScene::onContact(const ContactEvent& e)
{
    if (runOver_)
        return;
    DisplayObject* a = e.object1.get();
    DisplayObject* b = e.object2.get();
    if (!a || !b)
        return;
    Character* ca = characterOf(a);
    Character* cb = characterOf(b);
    Character* c = ca ? ca : cb;
    DisplayObject* other = ca ? b : a;
    if (e.phase == ContactEvent::Phase::Began && c && !(ca && cb))
    {
        // The side of a contact is Pim's if either object is Pim.
        if (other->name == "square")
            hit(*c, *other);
        else if (other->name == "heart")
            heartCollected(*c, *other);
        else if (other->name == "star")
        {
            other->alpha = 0;
            // Without its body the hidden star cannot be touched and counted again.
            app_.engine.physics().removeBody(*other);
            starCollected();
            playCharacterSound(app_, app_.Sound.sndStar, app_.SoundMedia.sndStar);
        }
        return;
    }
    if (e.phase == ContactEvent::Phase::Ended && !c)
    {
        // A square counts when it leaves the sensor, not when it enters.
        if ((a->name == "square" && b->name == "sensor") || (a->name == "sensor" && b->name == "square"))
            squarePassed();
    }
}

// Takes a life unless the character is still recovering. With lives left it becomes a sensor for
// 1500 ms, so that squares pass through it, while further contacts still arrive and are traced
// without a loss; with none left the run is lost.
void GameScene::hit(Character& c, DisplayObject& square)
{
    app_.engine.native().vibrate();
    int side = c.side();
    if (!c.recuper)
    {
        app_.engine.trace().write("hit", {{"side", side}, {"lives", lives(side)}, {"recovering", true}});
        return;
    }
    int& l = lives(side);
    l -= 1;
    const float k = side == SIDE_LEFT ? 1.0f : -1.0f;
    app_.engine.trace().write("hit", {{"side", side}, {"lives", l}, {"recovering", false}});
    traceLives();
    updateLifeMarkers();
    if (l > 0)
    {
        c.recuper = false;
        Group& g = c.group();
        app_.engine.physics().setSensor(g, true);
        playSound(app_, app_.Sound.sndShieldHit);
        TweenSpec knock;
        // The knock goes the way this side's squares move: towards larger y on the left, smaller y
        // on the right. It and the return take 500 ms each, so both end before the recovery does.
        knock.to.y = g.y + 10 * k;
        knock.time = 500;
        knock.easing = Easing::OutElastic;
        knock.onComplete = [this, ref = g.weak<Group>(), k]
        {
            Group* gg = ref.get();
            if (!gg)
                return;
            TweenSpec back;
            back.to.y = gg->y - 10 * k;
            back.time = 500;
            back.easing = Easing::OutBack;
            app_.stashTween(*gg, std::move(back));
        };
        app_.stashTween(g, std::move(knock));
        TweenSpec fade;
        fade.to.alpha = 0;
        fade.time = 500;
        fade.easing = Easing::InQuad;
        app_.stashTween(square, std::move(fade));
        // A plain pointer is enough, because exit() removes the timers before it destroys the
        // characters.
        Character* cp = &c;
        app_.stashTimer(RECOVERY_TIME,
                        [this, cp]
                        {
                            app_.engine.physics().setSensor(cp->group(), false);
                            cp->recuper = true;
                        });
        return;
    }
    lose(c.group(), square);
}

void GameScene::lose(DisplayObject& a, DisplayObject& b)
{
    runOver_ = true;
    // The push: the solver's force units are per step, so scale with the step to give the same drift.
    const float push = 42.0f * static_cast<float>(1000.0 / 60.0 / app_.engine.frameMs());
    for (DisplayObject* o : {&a, &b})
    {
        // The two draws must stay separate statements, as C++ does not fix the order in which
        // arguments are evaluated. At 60 steps a second they are multiplied by 42, at 120 by 84.
        float fx = static_cast<float>(random_.between(-80, 80));
        float fy = static_cast<float>(random_.between(-80, 80));
        Point at = o->parent() ? o->parent()->worldTransform().apply({o->x, o->y}) : Point{o->x, o->y};
        app_.engine.physics().applyForce(*o, fx * push, fy * push, at.x, at.y);
    }
    playCharacterSound(app_, app_.Sound.sndDead, app_.SoundMedia.sndDead);
    pf_.pim->setState(STATE_DEAD);
    pf_.tuk->setState(STATE_DEAD);
    // Drops the pending spawns, ticks and moves; the result timer below must be set after this, or
    // it would be removed too.
    removeTimers(app_);
    clearTransitionsStash(app_);
    weightCounters();
    if (listener_)
        app_.engine.physics().removeListener(listener_);
    listener_ = 0;
    app_.stashTimer(RESULT_DELAY, [this] { gotoResult(); });
    logEvent(app_, "Game - till level " + std::to_string(levelNumber_));
}

void GameScene::heartCollected(Character& c, DisplayObject& heart)
{
    heart.alpha = 0;
    app_.engine.physics().removeBody(heart);
    int& l = lives(c.side());
    l = std::min(l + 1, MAX_LIVES);
    traceLives();
    playSound(app_, app_.Sound.sndHeartCollected);
    flashBody(c, -1);
    app_.stashTimer(600, [this]
                    { playSound(app_, app_.Sound.sndRecord[static_cast<size_t>(random_.between(1, 4))]); });
    updateLifeMarkers();
    playCharacterSound(app_, app_.Sound.sndStar, app_.SoundMedia.sndStar);
}

void GameScene::flashBody(Character& c, int direction)
{
    Character* cp = &c;
    app_.stashTimer(5,
                    [this, cp, direction]
                    {
                        Image& body = cp->body();
                        int next = direction;
                        if (direction < 0)
                        {
                            cp->r -= 0.01f;
                            if (cp->r < 0.5f)
                            {
                                cp->r = 0.5f;
                                next = 1;
                            }
                        }
                        else
                        {
                            cp->r += 0.01f;
                            if (cp->r > 1)
                            {
                                cp->r = 1;
                                body.color = Color{1, 1, 1, 1};
                                return;
                            }
                        }
                        body.color = Color{cp->r, cp->r, cp->r, 1};
                        flashBody(*cp, next);
                    });
}

void GameScene::squarePassed()
{
    if (runOver_)
        return;
    app_.gameSquares += 1;
    shownSquares_ += 1;
    pf_.squaresText->setText("SQUARES: " + std::to_string(shownSquares_));
    traceCounters();
}

// A marker's id is the number of lives it needs: with 2 lives on its side, a marker with id 2 is
// lit and one with id 3 is dim.
void GameScene::updateLifeMarkers()
{
    for (size_t i = 0; i < pf_.markers->numChildren(); ++i)
    {
        DisplayObject& m = pf_.markers->child(i);
        int L = static_cast<int>(m.fields["side"]) == SIDE_LEFT ? leftLives_ : rightLives_;
        int id = static_cast<int>(m.id);
        if (L >= id)
        {
            // Already lit, so only a life just gained makes its marker pop.
            if (m.alpha >= 0.5f)
                continue;
            m.alpha = 1;
            m.color = MARKER_RED;
            float y0 = m.y;
            TweenSpec pop;
            pop.to.alpha = 1.0f;
            pop.to.y = y0 + 30;
            pop.to.width = 35.0f;
            pop.to.height = 35.0f;
            pop.time = 300;
            pop.easing = Easing::InQuad;
            app_.stashTween(m, std::move(pop));
            TweenSpec back;
            back.to.y = y0;
            back.to.width = 20.0f;
            back.to.height = 20.0f;
            back.delay = 1500;
            back.time = 300;
            back.easing = Easing::OutQuad;
            app_.stashTween(m, std::move(back));
        }
        else
        {
            m.color = Color{1, 1, 1, 1};
            // At 0 lives hit() goes on to lose(), which clears the stash before the tween below
            // can run, so the dim look is set directly.
            if (L == 0)
            {
                m.alpha = 0.2f;
                m.setWidth(16);
                m.setHeight(16);
            }
            TweenSpec off;
            off.to.alpha = 0.2f;
            off.to.width = 16.0f;
            off.to.height = 16.0f;
            off.time = 500;
            off.easing = Easing::OutQuad;
            app_.stashTween(m, std::move(off));
        }
    }
}

// ---- Progression ----------------------------------------------------------------------------------

void GameScene::clockTick()
{
    if (runOver_)
        return;
    if (!bonusOn_)
    {
        // With a duration of 20 the test fails at 20 and holds at 21, so levels change 21 counted
        // ticks apart. Spawning stops at once, levelUp() is due 1500 ms later, and spawning
        // returns 1 s after the level has changed.
        if (levelSeconds_ > tables_->level(levelNumber_).duration)
        {
            spawnPaused_ = true;
            levelSeconds_ = 0;
            app_.stashTimer(1500, [this] { levelUp(); });
        }
        app_.gameTime += 1;
        levelSeconds_ += 1;
        shownTime_ += 1;
        pf_.timeText->setText("TIME: " + std::to_string(shownTime_));
        traceCounters();
    }
    app_.stashTimer(1000, [this] { clockTick(); });
}

void GameScene::levelUp()
{
    // Asks again each second until the bonus is over.
    if (bonusOn_)
    {
        app_.stashTimer(1000, [this] { levelUp(); });
        return;
    }
    heartsThisLevel_ = 0;
    levelNumber_ += 1;
    const Level& level = tables_->level(levelNumber_);
    // Applies to taps and rows from now on; rows already moving keep the times of their tweens.
    currentSpeed_ = level.speed;
    pf_.levelText->setText("LEVEL " + std::to_string(levelNumber_));
    app_.engine.trace().write(
        "level", {{"n", levelNumber_}, {"speed", currentSpeed_}, {"changeSide", level.changeSide}});
    playSound(app_, app_.Sound.sndLevelDone);
    dance(*pf_.tuk);
    dance(*pf_.pim);

    TweenSpec swell;
    swell.to.y = H_ - 20;
    swell.to.xScale = 1.5f;
    swell.to.yScale = 1.5f;
    swell.time = 1000;
    swell.easing = Easing::InQuad;
    app_.stashTween(*pf_.levelText, std::move(swell));
    TweenSpec shrink;
    shrink.to.y = H_ - 15;
    shrink.to.xScale = 1.0f;
    shrink.to.yScale = 1.0f;
    shrink.delay = 3000;
    shrink.time = 1000;
    shrink.easing = Easing::OutQuad;
    app_.stashTween(*pf_.levelText, std::move(shrink));

    app_.stashTimer(1000, [this] { spawnPaused_ = false; });

    if (level.changeSide)
    {
        mirrored_ = !mirrored_;
        TweenSpec m;
        // With x = W and a scale of -1, a child at 100 shows at W - 100; the children's own
        // coordinates stay as they are.
        m.to.x = mirrored_ ? W_ : 0.0f;
        m.to.xScale = mirrored_ ? -1.0f : 1.0f;
        m.time = MIRROR_TIME;
        m.easing = Easing::InOutQuad;
        app_.stashTween(*pf_.field, std::move(m));
        app_.engine.trace().write("mirror", {{"on", mirrored_}});
    }
}

void GameScene::dance(Character& c)
{
    for (Image* part : {&c.leftLeg(), &c.body()})
    {
        TweenSpec turn;
        turn.to.rotation = part->rotation + (part == &c.body() ? 15.0f : 20.0f);
        turn.time = 500;
        turn.easing = Easing::OutExpo;
        app_.stashTween(*part, std::move(turn));
        TweenSpec back;
        back.to.rotation = 0.0f;
        back.delay = 1000;
        back.time = 500;
        back.easing = Easing::OutExpo;
        app_.stashTween(*part, std::move(back));
    }
}

void GameScene::starCollected()
{
    if (runOver_)
        return;
    app_.gameStars += 1;
    shownStars_ += 1;
    pf_.starsText->setText("STARS: " + std::to_string(shownStars_));
    traceCounters();
    // During a bonus a star still scores but does not fill the bar.
    if (bonusOn_)
        return;
    bonusStars_ += 1;
    pf_.bonusBar->setHeight(H_ * static_cast<float>(bonusStars_) / static_cast<float>(app_.bonusTarget));
    if (bonusStars_ != app_.bonusTarget)
        return;
    pf_.levelText->setText("BONUS TIME");
    pf_.levelText->color = BONUS_YELLOW;
    bonusStars_ = 0;
    bonusOn_ = true;
    app_.engine.trace().write("bonus", {{"on", true}});
    playSound(app_, app_.Sound.sndBonusStart);
    TweenSpec drain;
    drain.to.height = 0.0f;
    drain.delay = 2000;
    drain.time = 20000;
    // The bonus lasts about 24.5 s: 2 s before the bar drains, 20 s of draining and 2.5 s more.
    drain.onComplete = [this] { app_.stashTimer(2500, [this] { endBonus(); }); };
    app_.stashTween(*pf_.bonusBar, std::move(drain));
}

// The clock and a waiting levelUp() see the cleared flag at their next timer and go on; the
// level's seconds continue from where they stood.
void GameScene::endBonus()
{
    playSound(app_, app_.Sound.sndBonusEnd);
    bonusOn_ = false;
    pf_.levelText->setText("LEVEL " + std::to_string(levelNumber_));
    pf_.levelText->color = BANNER_WHITE;
    app_.engine.trace().write("bonus", {{"on", false}});
}

} // namespace

std::unique_ptr<Scene> makeGameScene(App& app)
{
    return std::make_unique<GameScene>(app);
}

} // namespace mh
