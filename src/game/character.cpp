/*
 * Builds a character as a group of four images and moves it with tweens laid on one time scale, u
 * = 0.7 · speed ms. tap() reads the state to choose between jump(), highJump() and nothing; each
 * jump queues its whole movement at once, and the completions of its rise and fall move the state
 * on to falling and then to ground. Tweens are held either by the character, whose destructor
 * cancels them, or in the app's stash, which a scene can clear without touching the character.
 */
#include "game/character.h"

#include "game/patterns.h"
#include "toolkit/services.h"

#include <algorithm>

namespace mh
{

namespace
{
constexpr float ART_WIDTH = 60, ART_HEIGHT = 84;
constexpr float CHARACTER_RADIUS = 25;
constexpr double HIGH_JUMP_MIN_LEFT = 150; // ms before the normal top below which a second tap is ignored
} // namespace

Character::Character(App& app, Group& parent, CharacterSpec setup)
    : app_(app)
    , engine_(app.engine)
    , spec_(std::move(setup))
{
    // Both optionals are filled in here, so axisAt() can read them unchecked. Only an unset origin
    // is replaced: one given as 0 stays 0.
    if (!spec_.origin)
        spec_.origin = spec_.alongY ? app_.Global.screenHeight / 2 : app_.Global.screenWidth / 2;
    if (!spec_.direction)
        spec_.direction = spec_.side;
    const CharacterArt& art = spec_.art ? *spec_.art : (spec_.side == SIDE_LEFT ? ART_PIM : ART_TUK);

    auto g = std::make_unique<Group>();
    // The order of insertion is what body(), eye(), leftLeg() and rightLeg() rely on: they are
    // children 0, 1, 2 and 3.
    for (const char* path : {art.body, art.eye, art.leftLeg, art.rightLeg})
        g->insert(std::make_unique<Image>(path, ART_WIDTH, ART_HEIGHT));
    float restAt = axisAt(spec_.rest);
    float other = spec_.alongY ? app_.Global.screenWidth / 2 : app_.Global.screenHeight / 2;
    g->x = spec_.x.value_or(spec_.alongY ? other : restAt);
    g->y = spec_.y.value_or(spec_.alongY ? restAt : other);
    g->rotation = spec_.rotation;
    Group& ref = parent.insert(std::move(g));
    group_ = ref.weak<Group>();

    if (spec_.withBody)
    {
        BodySpec body;
        body.shape = BodySpec::Shape::Circle;
        body.radius = CHARACTER_RADIUS;
        body.categoryBits = FILTER_CHARACTER.categoryBits;
        body.maskBits = FILTER_CHARACTER.maskBits;
        app_.engine.physics().addBody(ref, body);
    }
}

// Stashed tweens are not cancelled here and may still complete later, which is why their callbacks
// pass through guard().
Character::~Character()
{
    Tweens& tweens = engine_.tweens();
    for (TweenHandle h : owned_)
        tweens.cancel(h);
    for (TweenHandle h : jumpList_)
        tweens.cancel(h);
    for (TimerHandle h : timers_)
        engine_.timers().cancel(h);
}

std::function<void()> Character::guard(std::function<void()> fn)
{
    // The token is held weakly: alive_ dies with the character, so a late callback finds it
    // expired and never uses the captured this.
    return [alive = std::weak_ptr<int>(alive_), fn = std::move(fn)]
    {
        if (!alive.expired())
            fn();
    };
}

void Character::setState(int state)
{
    if (state == state_)
        return;
    state_ = state;
    if (spec_.traceStates)
        app_.engine.trace().write("char", {{"side", spec_.side}, {"state", state}});
    if (onStateChange)
        onStateChange(state);
}

float Character::axisAt(float distance) const
{
    // With an origin of 160 and direction -1, a distance of 35 gives 125 and 95 gives 65.
    return *spec_.origin + static_cast<float>(*spec_.direction) * distance;
}

TweenHandle Character::own(DisplayObject& target, TweenSpec setup)
{
    Tweens& tweens = app_.engine.tweens();
    // A jump adds eight tweens or more; without dropping the finished ones the list would grow for
    // as long as the character lives.
    std::erase_if(owned_, [&](TweenHandle h) { return !tweens.isRunning(h); });
    TweenHandle h = tweens.to(target, std::move(setup));
    owned_.push_back(h);
    return h;
}

TweenHandle Character::moveTween(DisplayObject& target, TweenSpec setup, bool stash)
{
    return stash ? app_.stashTween(target, std::move(setup)) : own(target, std::move(setup));
}

void Character::entrance()
{
    Group& g = group();
    float& coordinate = spec_.alongY ? g.y : g.x;
    coordinate = axisAt(505);
    setState(STATE_GROUND);
    TweenSpec t;
    (spec_.alongY ? t.to.y : t.to.x) = axisAt(spec_.rest);
    t.delay = random().between(500, 700);
    t.time = random().between(1200, 1400);
    t.easing = Easing::OutBounce;
    app_.stashTween(g, std::move(t));
}

void Character::blink()
{
    double wait = 1000 + random().between(0, 1000);
    // The eye can go before the character, when a scene deletes the display objects first, so each
    // step looks it up again; guard() covers the opposite order.
    WeakRef<Image> eyeRef = eye().weak<Image>();
    std::erase_if(timers_, [&](TimerHandle h) { return !app_.engine.timers().isRunning(h); });
    timers_.push_back(app_.stashTimer(wait, guard(
                                                [this, eyeRef]
                                                {
                                                    Image* e = eyeRef.get();
                                                    if (!e)
                                                        return;
                                                    TweenSpec close;
                                                    close.to.xScale = spec_.blinkClosedScale;
                                                    close.time = 300;
                                                    close.easing = Easing::InOutExpo;
                                                    close.onComplete = guard(
                                                        [this, eyeRef]
                                                        {
                                                            Image* e2 = eyeRef.get();
                                                            if (!e2)
                                                                return;
                                                            TweenSpec open;
                                                            open.to.xScale = 1.0f;
                                                            open.time = 200;
                                                            open.easing = Easing::InOutExpo;
                                                            open.onComplete = guard([this] { blink(); });
                                                            app_.stashTween(*e2, std::move(open));
                                                        });
                                                    app_.stashTween(*e, std::move(close));
                                                })));
}

// At speed 100, u is 70 and the top comes 490 ms after the start; 200 ms into the jump, 290 are
// left. Holds only for the speed that was given to jump().
double Character::timeToTop(double speed) const
{
    double u = 0.7 * speed;
    return 7 * u - (app_.engine.now() - start);
}

TapResult Character::tap(double speed)
{
    if (state_ == STATE_GROUND)
    {
        jump(speed);
        return TapResult::Jump;
    }
    // highJump() changes the state only when it succeeds, so a refused second tap leaves the
    // normal jump running, and a third tap after a high jump is ignored.
    if (state_ == STATE_RISING && highJump(speed))
        return TapResult::HighJump;
    return TapResult::Ignored;
}

void Character::landed()
{
    // The normal jump's fall is not in the stash and can end after the character has died; it must
    // not bring back the ground state.
    if (state_ != STATE_DEAD)
        setState(STATE_GROUND);
    if (spec_.sounds && spec_.landingSound)
        playCharacterSound(app_, app_.Sound.sndJumpEnd, app_.SoundMedia.sndJumpEnd);
}

// At speed 100 the squash runs from 0 to 70 ms, the rise from 70 to 490, the fall from 420 to 840
// and the settling from 910 to 980. The fall's end restores the ground state, so a new jump may
// begin before the settling is over. The state is not checked here; tap() does that.
void Character::jump(double speed)
{
    const double u = 0.7 * speed;
    Group& g = group();
    setState(STATE_RISING);
    if (spec_.sounds)
        playCharacterSound(app_, app_.Sound.sndJump, app_.SoundMedia.sndJump);
    start = app_.engine.now();

    jumpList_.clear();
    auto add = [&](DisplayObject& target, TweenSpec t) { jumpList_.push_back(own(target, std::move(t))); };
    auto axis = [&](TweenSpec& t) -> std::optional<float>& { return spec_.alongY ? t.to.y : t.to.x; };
    float k = spec_.heightFactor;
    // The factor scales the height above rest, not the distance from the origin: 35 + (95 - 35) ·
    // 0.5 gives 65.
    float topAt = axisAt(spec_.rest + (spec_.top - spec_.rest) * k);

    auto leg = [&](Image& target, float rotation, double delay)
    {
        TweenSpec t;
        t.to.rotation = rotation;
        t.delay = delay;
        t.time = 6 * u;
        t.easing = Easing::OutExpo;
        add(target, std::move(t));
    };
    leg(leftLeg(), -20, 0);
    leg(rightLeg(), 20, 0);
    leg(leftLeg(), 0, 10 * u);
    leg(rightLeg(), 0, 10 * u);

    TweenSpec squash;
    squash.to.xScale = 0.8f;
    squash.time = u;
    add(g, std::move(squash));

    TweenSpec rise;
    axis(rise) = topAt;
    rise.to.xScale = 1.15f;
    rise.delay = u;
    rise.time = 6 * u;
    rise.easing = Easing::OutExpo;
    rise.onComplete = guard(
        [this]
        {
            if (state_ != STATE_DEAD)
                setState(STATE_FALLING);
        });
    add(g, std::move(rise));

    TweenSpec fall;
    axis(fall) = axisAt(spec_.landing);
    fall.to.xScale = 0.8f;
    // Starts one u before the rise ends, when OutExpo has all but arrived and InExpo hardly moves
    // yet.
    fall.delay = 6 * u;
    fall.time = 6 * u;
    fall.easing = Easing::InExpo;
    fall.onComplete = guard([this] { landed(); });
    add(g, std::move(fall));

    TweenSpec settle;
    axis(settle) = axisAt(spec_.rest);
    settle.to.xScale = 1.0f;
    settle.delay = 13 * u;
    settle.time = u;
    settle.easing = Easing::InQuad;
    add(g, std::move(settle));

    // These tweens are not in jumpList_, so a turn begun here goes on through a high jump.
    turn(u);
}

// Values of spinChance below 1 count as 1. At 5, without alwaysSpin, 2 jumps in 15 are
// somersaults, 1 in 15 has no turn at all (a draw of 0), and the other 12 tilt by up to 10 degrees
// and come back.
void Character::turn(double u)
{
    Group& g = group();
    float r0 = g.rotation;
    if (random().between(1, std::max(spec_.spinChance, 1)) == 1 || spec_.alwaysSpin)
    {
        int d = random().between(-1, 1);
        if (d == 0 && spec_.alwaysSpin)
            d = 1;
        if (d == 0)
            return;
        if (spec_.sounds)
            playSound(app_, spec_.trickSound
                                ? spec_.trickSound()
                                : app_.Sound.sndSalto[static_cast<size_t>(random().between(1, 3))]);
        TweenSpec spin;
        // The full turn ends at 12u together with the fall, and r0 + 360 looks the same as r0.
        spin.to.rotation = r0 + 360.0f * static_cast<float>(d);
        spin.delay = u;
        spin.time = 11 * u;
        own(g, std::move(spin));
        return;
    }
    int theta = random().between(-10, 10);
    TweenSpec tilt;
    tilt.to.rotation = r0 + static_cast<float>(theta);
    tilt.delay = u;
    tilt.time = 6 * u;
    tilt.easing = Easing::OutQuad;
    own(g, std::move(tilt));
    TweenSpec back;
    back.to.rotation = r0;
    back.delay = 7 * u;
    back.time = 6 * u;
    back.easing = Easing::InQuad;
    own(g, std::move(back));
}

void Character::cancelJumpList()
{
    for (TweenHandle h : jumpList_)
        app_.engine.tweens().cancel(h);
    jumpList_.clear();
}

// A refused call changes nothing. At speed 100 a second tap counts during the first 340 ms. Coming
// after 100 ms it finds 390 left, so the high rise takes 440 ms and the fall 420 more: the
// character lands 960 ms after the first tap.
bool Character::highJump(double speed)
{
    const double u = 0.7 * speed;
    double left = timeToTop(speed);
    if (left <= HIGH_JUMP_MIN_LEFT)
        return false;
    // Must come before the new tweens: the old rise would otherwise complete and set STATE_FALLING
    // in the middle of the high jump.
    cancelJumpList();
    setState(STATE_HIGH);
    if (spec_.sounds)
        playSound(app_, app_.Sound.sndJumpHigh);
    const double h = left + 50;
    Group& g = group();
    auto axis = [&](TweenSpec& t) -> std::optional<float>& { return spec_.alongY ? t.to.y : t.to.x; };
    float k = spec_.heightFactor;

    auto leg = [&](Image& target, float rotation, double delay)
    {
        TweenSpec t;
        t.to.rotation = rotation;
        t.delay = delay;
        t.time = 6 * u;
        t.easing = Easing::OutExpo;
        own(target, std::move(t));
    };
    leg(leftLeg(), leftLeg().rotation - 10, 0);
    leg(rightLeg(), rightLeg().rotation + 10, 0);
    leg(leftLeg(), 0, 10 * u);
    leg(rightLeg(), 0, 10 * u);

    TweenSpec rise;
    axis(rise) = axisAt(spec_.rest + (spec_.highTop - spec_.rest) * k);
    rise.to.xScale = 1.08f;
    rise.time = h;
    rise.easing = Easing::OutExpo;
    rise.onComplete = guard(
        [this]
        {
            if (state_ != STATE_DEAD)
                setState(STATE_FALLING);
        });
    moveTween(g, std::move(rise), spec_.stashHighJump);

    TweenSpec fall;
    axis(fall) = axisAt(spec_.landing);
    fall.to.xScale = 0.8f;
    fall.delay = h;
    fall.time = 6 * u;
    fall.easing = Easing::InExpo;
    fall.onComplete = guard([this] { landed(); });
    moveTween(g, std::move(fall), spec_.stashHighJump);

    TweenSpec settle;
    axis(settle) = axisAt(spec_.rest);
    settle.to.xScale = 1.0f;
    settle.delay = h + 6 * u;
    settle.time = u;
    settle.easing = Easing::InQuad;
    moveTween(g, std::move(settle), spec_.stashHighJump);
    return true;
}

} // namespace mh
