#pragma once
// The engine: a window (or an offscreen surface), the canvas, the stage with its layers, the clock
// and the frame loop that runs input, timers, tweens, physics, network replies and scene changes.
//
// Time runs on a fixed logic step of 1000/fps ms. With a window the steps follow the real clock
// (at most 5 steps to catch up after a stall, so a long pause never fast-forwards the game); in
// headless mode the clock is virtual and only advances when the harness steps it. Both clocks count
// whole steps, so their time is exact however long the game runs.
//
// Suspended (the app in the background, a minimised or unfocused desktop window), the engine
// advances nothing: no clock, timers, tweens, physics, replies or input. On resume everything
// continues where it stood. The uptime clock runs on while suspended (the harness's script and the
// trace count in it).

#include "platform/backends/audio/audio.h"
#include "platform/core/display.h"
#include "platform/backends/http/http.h"
#include "platform/core/log.h"
#include "platform/backends/physics/physics.h"
#include "platform/core/scene.h"
#include "platform/core/timer.h"
#include "platform/core/touch.h"
#include "platform/core/trace.h"
#include "platform/core/tween.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Surface;

namespace mh
{

class Renderer;
class Native;

/// The logical canvas and how it sits on the screen.
struct Canvas
{
    int pixelWidth = 0, pixelHeight = 0;
    float width = 480, height = 800; ///< canvas units
    float scale = 1;                 ///< pixels per canvas unit
    float offsetX = 0, offsetY = 0;  ///< pixel position of the canvas origin
    float visakX = 0, visakY = 0;    ///< visible margin beyond the canvas, canvas units
};

/// The canvas for a screen of this pixel size: 480 wide on tall screens, 800 high on wide ones.
Canvas computeCanvas(int pixelWidth, int pixelHeight);

enum class SystemEvent
{
    Start,
    Resume,
    Suspend,
    Exit
};

const char* systemEventName(SystemEvent e);

/// A hardware key: phase "down" or "up", name "back" for the back key.
struct KeyEvent
{
    std::string phase;
    std::string name;
};

/// Something that takes typed text while it has the keyboard focus.
class TextInputTarget
{
public:
    virtual ~TextInputTarget() = default;
    virtual void typeText(const std::string& utf8) = 0;
    virtual void backspace() = 0;
    virtual void submit() = 0;
    /// The keyboard focus left this target.
    virtual void blur() {}
    /// Tab (backwards: Shift+Tab): the focus moves to the next target of the form, if any.
    virtual void focusNext(bool /*backwards*/) {}
    /// Text being composed by an input method, not yet typed ("" when the composition ends).
    virtual void compose(const std::string& /*utf8*/) {}
    /// The text typed so far (what a page's own input field mirrors).
    virtual std::string typedText() const { return {}; }
    /// Whether the text is secret (a password): no suggestions, no copy.
    virtual bool secretText() const { return false; }
};

struct EngineOptions
{
    bool headless = false;
    int pixelWidth = 1080,
        pixelHeight = 1920; ///< headless screen, or the window's first size (0: fit the display)
    int fps = 60;
    std::string resourceDir = "assets";
    std::string title = "Game";
    std::string iconPath; ///< window icon, relative to the resource folder
    bool audio = true;
};

class Engine
{
public:
    explicit Engine(EngineOptions options);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    /// Opens the video (and audio when asked). Returns false with a reason when there is no display.
    bool init(std::string& error);
    /// After a failed init: true when it failed because no window system answered (not headless).
    bool noDisplay() const { return noDisplay_; }

    const EngineOptions& options() const { return options_; }
    const Canvas& canvas() const { return canvas_; }
    /// ms of the engine clock since init; it stands still while the app is suspended.
    double now() const { return now_; }
    /// ms of steps since init, suspended ones included.
    double uptime() const { return uptime_; }
    double frameMs() const { return 1000.0 / options_.fps; }
    /// Between a suspend and the next resume.
    bool suspended() const { return suspended_; }
    /// Steps of the engine clock since init (suspended ones not counted): now() is steps() × frameMs().
    int64_t steps() const { return frames_; }
    /// Headless, before anything is scheduled: the clock starts as if `steps` steps had run (a re-played
    /// run keeps the times of the one it re-plays, to the last bit).
    void startClockAt(int64_t steps);

    Group& stage() { return *stage_; }
    Group& backdropLayer() { return *backdrop_; }
    Group& sceneLayer() { return *sceneLayer_; }
    Group& overlayLayer() { return *overlayLayer_; }
    /// Above scenes: the loading indicator and the layers that are not scenes.
    Group& topLayer() { return *topLayer_; }
    /// Above everything: alerts.
    Group& systemLayer() { return *systemLayer_; }

    Tweens& tweens() { return tweens_; }
    Timers& timers() { return timers_; }
    Physics& physics() { return physics_; }
    Audio& audio() { return audio_; }
    Http& http() { return http_; }
    SceneManager& scenes() { return *scenes_; }
    TouchDispatcher& touches() { return *touches_; }
    Trace& trace() { return trace_; }
    Native& native() { return *native_; }
    Renderer* renderer() { return renderer_.get(); }
    /// This engine's debug log; what the engine runs writes its lines here.
    Log& log() { return log_; }

    /// Whether the device has a back key (Escape on a desktop); without one the key is ignored.
    bool hasBackKey = true;

    /// The app's handlers.
    std::function<void(SystemEvent)> onSystemEvent;
    std::function<bool(const KeyEvent&)> onKey;
    /// An exception escaped a callback: its message (the frame goes on).
    std::function<void(const std::string&)> onError;
    /// Called at the start of every step that is not suspended, where a window's input is read: a
    /// recorded input source gives its input here, so it lands where the player's did.
    std::function<void()> onStepInput;

    /// One logic step: input already queued, timers, tweens, physics, network, scene changes. While
    /// suspended only the uptime advances.
    void step();
    /// Draws the stage now (and presents it when there is a window).
    void render(bool present = true);
    /// The window took a new size in pixels: the same canvas, letterboxed into it.
    void resize(int pixelWidth, int pixelHeight);
    /// With a window: runs steps in real time and draws until quit. Returns the exit status.
    int runWindowed();
    /// In a browser: the same loop, one pass for each frame the browser draws; never returns.
    [[noreturn]] void runInBrowser();
    void requestQuit() { quit_ = true; }
    bool quitRequested() const { return quit_; }
    /// Whether the app may end itself (on the back key). A page in a browser cannot: it would run on
    /// with its store closed, and everything stored after that would be lost.
    static constexpr bool canEnd()
    {
#ifdef __EMSCRIPTEN__
        return false;
#else
        return true;
#endif
    }
    /// Reads the input that came since the last step now. A browser hands a tap over while it still
    /// counts as the player's gesture, which is when a page may open the on-screen keyboard.
    void pollInput()
    {
        pollEvents();
    }

    /// Input as the player gives it; coordinates in canvas units.
    void touch(int finger, TouchEvent::Phase phase, float x, float y);
    void key(const std::string& phase, const std::string& name);
    void systemEvent(SystemEvent e);
    void typeText(const std::string& utf8);
    void submitText();
    /// Backspace, Tab (Shift+Tab: backwards) and a paste into the focused text target. A pasted text
    /// is typed as one line: line breaks and tabs become blanks, other control characters go.
    void backspaceText();
    void tabText(bool backwards);
    void pasteText(const std::string& utf8);
    /// The input method's text being composed into the focused target ("" ends the composition).
    void composeText(const std::string& utf8);
#ifdef __EMSCRIPTEN__
    /// The page's own input field follows the focused text target: it takes the focus (so a phone
    /// opens its keyboard), mirrors the target's text and lets go when the target does.
    void followPageKeyboard();
#endif
    /// The mouse wheel at canvas (x, y): notches > 0 roll away from the player (the list moves down).
    void wheel(float x, float y, float notches);

    /// Gives the keyboard focus to a target (nullptr closes the keyboard).
    void setTextFocus(TextInputTarget* target, DisplayObject* owner);
    TextInputTarget* textFocus() const;
    /// Closes the keyboard if target has it, without telling target (which is being destroyed, its
    /// parts perhaps gone already).
    void dropTextFocus(const TextInputTarget* target);

    /// Renders the current frame into dir/name.png and writes the display tree to dir/name.json.
    bool shot(const std::string& dir, const std::string& name);
    /// The display tree as JSON (types, names, texts, positions, sizes, bounds, ...).
    nlohmann::ordered_json describe(const DisplayObject& root) const;

    /// Runs fn, turning an escaping exception into onError.
    void guarded(const std::function<void()>& fn);

    /// Calls fn(now) on every step after the tweens while owner lives; dropped once owner is gone.
    void addUpdater(WeakRef<DisplayObject> owner, std::function<void(double)> fn);
    /// Wheel turns over owner (or over something inside it) go to fn while owner lives; the top-most
    /// object under the pointer and the groups around it are asked, innermost first.
    void addWheelListener(WeakRef<DisplayObject> owner, std::function<bool(float notches)> fn);

private:
    void pollEvents();
    void runUpdaters();
    /// The focused text target while its owner shows; keys go nowhere while it is hidden.
    TextInputTarget* typingTarget() const;
    void layout(int pixelWidth, int pixelHeight);
    /// Suspends or resumes after a change of the window's or the app's state.
    void followWindowState();

    EngineOptions options_;
    Log log_; // before everything that logs
    Canvas canvas_;
    int64_t frames_ = 0, upFrames_ = 0; // steps run and steps since init
    double now_ = 0, uptime_ = 0;
    bool suspended_ = false;
    bool minimized_ = false, focusLost_ = false, background_ = false, hidden_ = false; // with a window
    bool quit_ = false;
    bool noDisplay_ = false;
    SDL_Window* window_ = nullptr;
    SDL_Surface* picture_ = nullptr; // headless with no display at all: the renderer draws here
    SDL_Renderer* sdlRenderer_ = nullptr;
    std::unique_ptr<Renderer> renderer_;
    std::unique_ptr<Group> stage_;
    Group* backdrop_ = nullptr;
    Group* sceneLayer_ = nullptr;
    Group* overlayLayer_ = nullptr;
    Group* topLayer_ = nullptr;
    Group* systemLayer_ = nullptr;
    Tweens tweens_;
    Timers timers_;
    Physics physics_;
    Audio audio_{log_};
    Http http_;
    Trace trace_;
    std::unique_ptr<SceneManager> scenes_;
    std::unique_ptr<TouchDispatcher> touches_;
    std::unique_ptr<Native> native_;
    TextInputTarget* textTarget_ = nullptr;
    WeakRef<DisplayObject> textOwner_;
    bool mouseDown_ = false;
    struct Updater
    {
        WeakRef<DisplayObject> owner;
        std::function<void(double)> fn;
    };
    std::vector<Updater> updaters_;
    struct WheelListener
    {
        WeakRef<DisplayObject> owner;
        std::function<bool(float)> fn;
    };
    std::vector<WheelListener> wheelListeners_;
};

} // namespace mh
