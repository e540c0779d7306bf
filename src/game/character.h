#pragma once
// A character (Pim or Tuk): a group of four images (body, eye, left leg, right leg, each 60 x 84 centred
// on the group's origin), its state, its entrance, its blink, and the jump and high jump of the game.
//
// The game scene uses every default. The tutorial, how-to-play, main-menu and result scenes reuse the
// same code with their differences made explicit in CharacterSpec: which art, where it stands and how it
// is turned, whether it has a physics body, whether its states are traced, whether its jumps make sounds,
// the blink's closed scale, the axis and distances of its jumps, a height factor and the chance of a
// somersault.
//
// States:
//   | state           | entered when                        | left when                                   |
//   | STATE_GROUND 1  | created; setState; a fall ends      | tap: jump() to STATE_RISING                 |
//   | STATE_RISING 2  | jump()                              | the rise ends (7u): STATE_FALLING;          |
//   |                 |                                     | a second tap with r > 150 ms: STATE_HIGH    |
//   | STATE_FALLING 3 | a rise (normal or high) ends        | the fall ends: STATE_GROUND                 |
//   | STATE_HIGH 4    | highJump()                          | the high rise ends: STATE_FALLING           |
//   | STATE_DEAD 5    | setState(STATE_DEAD)                | never: completions leave it as it is        |

#include "app/app.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace mh
{

/// Side factors: a point at distance d from the centre line on side s has x = W/2 + s·d.
inline constexpr int SIDE_LEFT = -1;
inline constexpr int SIDE_RIGHT = 1;

inline constexpr int STATE_GROUND = 1;
inline constexpr int STATE_RISING = 2;
inline constexpr int STATE_FALLING = 3;
inline constexpr int STATE_HIGH = 4;
inline constexpr int STATE_DEAD = 5;

/// Where and how a character is made and how it jumps; the defaults are the game scene's.
struct CharacterSpec
{
    /// SIDE_LEFT is Pim (art ART_PIM), SIDE_RIGHT is Tuk (ART_TUK); also the "side" of the trace.
    int side = SIDE_LEFT;
    /// The art; nullptr takes the side's.
    const CharacterArt* art = nullptr;
    /// The group's first position (canvas units); unset: the resting place of the game's jump axis.
    std::optional<float> x, y;
    /// The group's first rotation, degrees.
    float rotation = 0;
    /// A dynamic circle of radius 25 with FILTER_CHARACTER.
    bool withBody = true;
    /// Writes {"ev":"char","side":s,"state":n} on every change of state.
    bool traceStates = true;
    /// Plays the jump, jump-end, high-jump and somersault sounds.
    bool sounds = true;
    /// With sounds on, also plays the jump-end sound at the landing (the how-to-play demo lands silently).
    bool landingSound = true;
    /// The eye's horizontal scale while closed.
    float blinkClosedScale = 0.000001f;

    /// Jump axis: false jumps along x (the game), true along y (pages where the characters are turned).
    bool alongY = false;
    /// The coordinate (on the jump axis) that the distances below are measured from; unset: W/2.
    std::optional<float> origin;
    /// +1 or −1: the direction of "away" on the jump axis; unset: side.
    std::optional<int> direction;
    /// Distances from the origin (canvas units): resting, top of a jump, landing squash, top of a high jump.
    float rest = 35, top = 95, landing = 27, highTop = 150;
    /// Multiplies the heights of the jump and the high jump above the resting place (1 in the game).
    float heightFactor = 1;
    /// One chance in spinChance of a somersault-or-nothing; otherwise a tilt (5 in the game).
    int spinChance = 5;
    /// Every jump spins (a draw of 0 spins once forwards); the chance is still drawn first (menus after a
    /// new best).
    bool alwaysSpin = false;
    /// Picks the somersault's sound; empty: one of Sound.sndSalto[1..3].
    std::function<SoundId()> trickSound;
    /// Rise, fall and settle of the high jump go into transitionStash (the end of a run stops them).
    bool stashHighJump = true;
    /// The generator of the character's draws (entrance, blink, turns); nullptr: the app's.
    Random* random = nullptr;
};

/// What a tap did.
enum class TapResult
{
    Ignored,
    Jump,
    HighJump
};

class Character
{
public:
    /// Makes the character's group as the last child of parent.
    Character(App& app, Group& parent, CharacterSpec setup);
    ~Character();
    Character(const Character&) = delete;
    Character& operator=(const Character&) = delete;

    Group& group() { return *group_.get(); }
    Image& body() { return layer(0); }
    Image& eye() { return layer(1); }
    Image& leftLeg() { return layer(2); }
    Image& rightLeg() { return layer(3); }
    int side() const { return spec_.side; }

    int state() const { return state_; }
    /// Sets the state (traced when it changes and traceStates is on).
    void setState(int state);

    /// The coordinate on the jump axis at a distance from the origin (canvas units).
    float axisAt(float distance) const;

    /// The game's entrance: placed 505 from the centre line, then after a random 500..700 ms over a
    /// random 1200..1400 ms (outBounce) to its resting place; state STATE_GROUND. Tween in the stash.
    void entrance();
    /// Blinks for ever: after 1000 + a random 0..1000 ms the eye closes over 300 ms and opens over 200 ms.
    void blink();

    /// A tap on the character's half: a jump on the ground, a high jump while rising with more than
    /// 150 ms left to the top, otherwise nothing. speed: the level's speed (u = 0.7·speed ms).
    TapResult tap(double speed);
    /// The normal jump from now (state STATE_RISING).
    void jump(double speed);
    /// The high jump from now if more than 150 ms are left to the normal top; false otherwise.
    bool highJump(double speed);
    /// ms left until the top of the normal jump under way (7u − time since start).
    double timeToTop(double speed) const;

    /// Engine time (ms) at which the current normal jump began.
    double start = 0;
    /// False while recovering from a hit.
    bool recuper = true;
    /// The body's grey level (1 white).
    float r = 1;

    /// Called after every change of state, with the new state.
    std::function<void(int)> onStateChange;

private:
    Image& layer(size_t i) { return static_cast<Image&>(group_->child(i)); }
    Random& random() { return spec_.random ? *spec_.random : app_.random; }
    TweenHandle own(DisplayObject& target, TweenSpec setup);
    TweenHandle moveTween(DisplayObject& target, TweenSpec setup, bool stash);
    void cancelJumpList();
    void turn(double u);
    void landed();
    /// fn, run only while this character exists.
    std::function<void()> guard(std::function<void()> fn);

    App& app_;
    Engine& engine_; // may outlive the app (scenes still alive when the engine goes)
    CharacterSpec spec_;
    WeakRef<Group> group_;
    int state_ = STATE_GROUND;
    std::vector<TweenHandle> jumpList_;
    std::vector<TweenHandle> owned_; // every tween the character keeps itself (cancelled when it goes)
    std::vector<TimerHandle> timers_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace mh
