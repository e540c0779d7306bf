/*
 * Owns the window or offscreen picture, the display tree and the clocks, and drives the game in
 * fixed steps. init() must succeed before step(), render() or touch() is used, since it makes the
 * renderer, the scene manager and the touch dispatcher. runWindowed() turns real time into step()
 * calls; a step polls SDL events unless headless, then updates timers, tweens, updaters, physics,
 * HTTP and scenes in that order. Window events set the suspended_ flag, which holds back steps,
 * touches, keys and typing. Exceptions that reach guarded() end only the call it wraps.
 */
#include "platform/engine/engine.h"

#include "platform/core/log.h"
#include "platform/engine/native.h"
#include "platform/backends/video/renderer.h"

#include <cmath>
#include <fstream>

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>

namespace mh
{

// A screen taller than 1.5 times its width gets a canvas 480 units wide, a broader one a canvas
// 800 units high, and the other side follows the screen's shape. 1080 x 1920 gives r = 1.78, a
// canvas of 480 x 854 and a scale of 1920 / 854 = 2.248; 768 x 1024 gives 601 x 800. The 0.1 keeps
// a zero width from dividing by zero.
Canvas computeCanvas(int pixelWidth, int pixelHeight)
{
    Canvas c;
    c.pixelWidth = pixelWidth;
    c.pixelHeight = pixelHeight;
    double r = pixelHeight / (pixelWidth + 0.1);
    c.width = r > 1.5 ? 480.0f : static_cast<float>(std::ceil(800 / r));
    c.height = r < 1.5 ? 800.0f : static_cast<float>(std::ceil(480 * r));
    // The smaller ratio fits the whole canvas in; the spare pixels of the other axis are split
    // evenly.
    c.scale = std::min(pixelWidth / c.width, pixelHeight / c.height);
    c.offsetX = (pixelWidth - c.width * c.scale) / 2;
    c.offsetY = (pixelHeight - c.height * c.scale) / 2;
    // The screen's origin lies at -offset/scale on the canvas; the margins are what shows beyond it.
    c.visakX = c.offsetX / c.scale;
    c.visakY = c.offsetY / c.scale;
    return c;
}

const char* systemEventName(SystemEvent e)
{
    switch (e)
    {
    case SystemEvent::Start:
        return "applicationStart";
    case SystemEvent::Resume:
        return "applicationResume";
    case SystemEvent::Suspend:
        return "applicationSuspend";
    case SystemEvent::Exit:
        return "applicationExit";
    }
    return "?";
}

Engine::Engine(EngineOptions options)
    : options_(std::move(options))
    , stage_(std::make_unique<Group>())
{
    // The stage owns the five layers and these pointers only borrow them, so they hold as long as
    // stage_ does.
    backdrop_ = &stage_->insert(std::make_unique<Group>());
    sceneLayer_ = &stage_->insert(std::make_unique<Group>());
    overlayLayer_ = &stage_->insert(std::make_unique<Group>());
    topLayer_ = &stage_->insert(std::make_unique<Group>());
    systemLayer_ = &stage_->insert(std::make_unique<Group>());
    canvas_ = computeCanvas(options_.pixelWidth, options_.pixelHeight);
    // Trace lines are stamped with uptime_, which step() advances even while suspended, not with
    // the game's now_.
    trace_.clock = [this] { return uptime_; };
}

Engine::~Engine()
{
    scenes_.reset();
    touches_.reset();
    // Objects go before the physics world and the renderer they refer to.
    stage_.reset();
    renderer_.reset();
    audio_.close();
    if (sdlRenderer_)
        SDL_DestroyRenderer(sdlRenderer_);
    if (window_)
        SDL_DestroyWindow(window_);
    // A software renderer made on picture_ draws into it, so the surface has to outlive the
    // renderer.
    if (picture_)
        SDL_FreeSurface(picture_);
    // The measuring function from init() captures this engine and must not be called once it is
    // gone.
    setTextMeasure(this, {});
}

// Returns false with a reason in error as soon as a needed part fails; the SDL objects made by
// then are left to the destructor. The order matters: the canvas gets its final size before the
// scene manager takes it, and renderer_ exists before text measuring goes through it.
bool Engine::init(std::string& error)
{
    if (options_.headless)
    {
        // Offscreen software rendering: the same pixels on every machine.
        if (!SDL_getenv("SDL_VIDEODRIVER"))
            SDL_setenv("SDL_VIDEODRIVER", "offscreen", 1);
        SDL_setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 1);
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
        // The headless loop reads no events: SIGTERM and SIGINT stay the program's to handle.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    }
    // Without these SDL would also report a finger as a mouse or the mouse as a finger, and one
    // press could reach touch() twice.
    SDL_SetHint(SDL_HINT_MOUSE_TOUCH_EVENTS, "0");
    SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");
    // A headless engine on an SDL without an offscreen display (the browser's, run outside a page) draws
    // into a plain picture in memory with the same software renderer.
    bool pictureOnly = false;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS | SDL_INIT_TIMER) != 0)
    {
        error = std::string("cannot open the display: ") + SDL_GetError();
        if (!options_.headless || SDL_InitSubSystem(SDL_INIT_EVENTS | SDL_INIT_TIMER) != 0)
            return false;
        pictureOnly = true;
    }
    // With no window system to talk to, SDL falls back to drawing off screen: a window nobody sees.
    const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
    // A driver named in SDL_VIDEODRIVER is taken as wanted, so only SDL's own fallback counts as a
    // missing display.
    if (!options_.headless && !SDL_getenv("SDL_VIDEODRIVER") && (driver == "offscreen" || driver == "dummy"))
    {
        noDisplay_ = true;
        error = "no display to open a window on (DISPLAY and WAYLAND_DISPLAY reach no window system); "
                "--headless runs the game without one";
        return false;
    }
    error.clear();
    IMG_Init(IMG_INIT_PNG | IMG_INIT_JPG);
    TTF_Init();

    int w = options_.pixelWidth, h = options_.pixelHeight;
    if (!options_.headless && (w <= 0 || h <= 0))
    {
        // No size asked for: a portrait window of a phone's shape, most of the screen's height.
        SDL_Rect usable{0, 0, 540, 960};
        SDL_GetDisplayUsableBounds(0, &usable);
        // A usable height of 1080 gives a window 918 high and 516 wide. The canvas is computed
        // anew because the constructor only had the missing size to work from.
        h = std::max(400, usable.h * 85 / 100);
        w = h * 9 / 16;
        canvas_ = computeCanvas(w, h);
    }
    if (pictureOnly)
    {
        picture_ =
            SDL_CreateRGBSurfaceWithFormat(0, std::max(w, 1), std::max(h, 1), 32, SDL_PIXELFORMAT_ARGB8888);
        if (!picture_)
        {
            error = std::string("cannot make a picture to draw on: ") + SDL_GetError();
            return false;
        }
        sdlRenderer_ = SDL_CreateSoftwareRenderer(picture_);
    }
    else
    {
        Uint32 flags =
            options_.headless ? SDL_WINDOW_HIDDEN : (SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
        window_ = SDL_CreateWindow(options_.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w,
                                   h, flags);
        if (!window_)
        {
            error = std::string("cannot open a window: ") + SDL_GetError();
            return false;
        }
        // An accelerated renderer presents in step with the display; when none can be made, the
        // software one takes its place.
        Uint32 rflags = options_.headless ? SDL_RENDERER_SOFTWARE
                                          : (SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
        sdlRenderer_ = SDL_CreateRenderer(window_, -1, rflags);
        if (!sdlRenderer_)
            sdlRenderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    }
    if (!sdlRenderer_)
    {
        error = std::string("cannot make a renderer: ") + SDL_GetError();
        return false;
    }
    // On a high-density screen the renderer has more pixels than the window has units, and
    // layout() counts in pixels.
    if (!options_.headless)
        SDL_GetRendererOutputSize(sdlRenderer_, &w, &h);
    if (!options_.headless && !options_.iconPath.empty()) // no window to show it on headless
    {
        if (SDL_Surface* icon = IMG_Load((options_.resourceDir + "/" + options_.iconPath).c_str()))
        {
            SDL_SetWindowIcon(window_, icon);
            SDL_FreeSurface(icon);
        }
    }
    renderer_ = std::make_unique<Renderer>(sdlRenderer_, options_.resourceDir, log_);
    layout(w, h);
    setTextMeasure(this, [this](const std::string& font, float size, const std::string& text)
                   { return renderer_->measure(font, size, text); });
    scenes_ = std::make_unique<SceneManager>(*sceneLayer_, *overlayLayer_, tweens_, canvas_.width,
                                             canvas_.height, log_);
    touches_ = std::make_unique<TouchDispatcher>(*stage_);
    // Text input (and an input method's window) only while a field has the focus.
    if (!options_.headless)
        SDL_StopTextInput();
    native_ = std::make_unique<Native>(*this, "");
    native_->live = !options_.headless;
    if (options_.audio)
        audio_.open(options_.headless ? "dummy" : "");
    return true;
}

void Engine::layout(int pixelWidth, int pixelHeight)
{
    // The canvas and its visible margins are fixed at start: they are what a phone of the first
    // screen's shape shows. A resized window letterboxes that area; the bars beyond it stay black.
    Canvas c = canvas_;
    c.pixelWidth = pixelWidth;
    c.pixelHeight = pixelHeight;
    // The margins count as part of the area that has to fit. A 480 x 854 canvas without margins in
    // a 1000 x 1000 window gets the scale 1000 / 854 = 1.171 and an offsetX of about 219, which
    // leaves bars of that width left and right.
    float shownW = c.width + 2 * c.visakX, shownH = c.height + 2 * c.visakY;
    c.scale = std::min(pixelWidth / shownW, pixelHeight / shownH);
    c.offsetX = (pixelWidth - c.width * c.scale) / 2;
    c.offsetY = (pixelHeight - c.height * c.scale) / 2;
    canvas_ = c;
    if (!renderer_)
        return;
    renderer_->setView(c.scale, c.offsetX, c.offsetY);
    // Rounded outwards so that no partly covered pixel column or row is cut off, then clipped to
    // the output.
    auto left = static_cast<int>(std::floor(c.offsetX - c.visakX * c.scale));
    auto top = static_cast<int>(std::floor(c.offsetY - c.visakY * c.scale));
    auto right = static_cast<int>(std::ceil(c.offsetX + (c.width + c.visakX) * c.scale));
    auto bottom = static_cast<int>(std::ceil(c.offsetY + (c.height + c.visakY) * c.scale));
    left = std::max(left, 0);
    top = std::max(top, 0);
    renderer_->setScreenArea(left, top, std::min(right, pixelWidth) - left,
                             std::min(bottom, pixelHeight) - top);
}

void Engine::resize(int pixelWidth, int pixelHeight)
{
    if (window_)
        SDL_SetWindowSize(window_, pixelWidth, pixelHeight);
    int w = pixelWidth, h = pixelHeight;
    // The size is read back, since the window system may not grant the one asked for; without a
    // renderer the requested size is taken as it is.
    if (sdlRenderer_)
        SDL_GetRendererOutputSize(sdlRenderer_, &w, &h);
    layout(w, h);
}

// Stops exceptions here, so a failing callback costs its own call and not the main loop. The
// handlers below are outside the try block: what onError throws goes on to the caller.
void Engine::guarded(const std::function<void()>& fn)
{
    try
    {
        fn();
    }
    catch (const std::exception& e)
    {
        if (onError)
            onError(e.what());
        else
            log_.write(std::string("unhandled error: ") + e.what());
    }
    catch (...)
    {
        if (onError)
            onError("unknown error");
    }
}

// Runs one fixed step. Both clocks are computed from step counts rather than summed up, so no
// rounding error builds up: at 60 fps the third step stands at 50 ms. uptime_ counts each call,
// while now_ stands still during a suspend.
void Engine::step()
{
    ++upFrames_;
    uptime_ = static_cast<double>(upFrames_) * 1000.0 / options_.fps;
    if (!options_.headless)
        pollEvents();
    if (suspended_)
        return;
    if (onStepInput)
        guarded([&] { onStepInput(); });
    ++frames_;
    now_ = static_cast<double>(frames_) * 1000.0 / options_.fps;
    // Each part is guarded on its own, so a throw in one does not keep the later ones from
    // running.
    guarded([&] { timers_.update(now_); });
    guarded([&] { tweens_.update(now_); });
    runUpdaters();
    guarded([&] { physics_.step(static_cast<float>(frameMs() / 1000.0)); });
    guarded([&] { http_.update(); });
    guarded([&] { scenes_->update(); });
    // Scene touches wait while a change of scene runs.
    touches_->setBlocked(scenes_->isTransitioning() ? sceneLayer_ : nullptr);
}

// Sets the counters as well as the times, since step() derives the times from the counters: 600
// steps at 60 fps start both clocks at 10000 ms.
void Engine::startClockAt(int64_t steps)
{
    frames_ = upFrames_ = steps;
    now_ = uptime_ = static_cast<double>(steps) * 1000.0 / options_.fps;
}

void Engine::addUpdater(WeakRef<DisplayObject> owner, std::function<void(double)> fn)
{
    updaters_.push_back({std::move(owner), std::move(fn)});
}

void Engine::runUpdaters()
{
    // Updaters added by an updater start with the next step; an owner destroyed meanwhile is skipped.
    size_t count = updaters_.size();
    for (size_t i = 0; i < count; ++i)
    {
        if (!updaters_[i].owner)
            continue;
        // A copy, because the updater may call addUpdater() and the growing vector would move the
        // function while it runs.
        auto fn = updaters_[i].fn;
        guarded([&] { fn(now_); });
    }
    std::erase_if(updaters_, [](const Updater& u) { return !u.owner; });
}

// With present false the finished picture stays in the renderer, so shot() can read it before it
// is shown.
void Engine::render(bool present)
{
    renderer_->draw(*stage_);
    if (present)
        SDL_RenderPresent(sdlRenderer_);
    // Texts not drawn in this frame go, headless or not, so the cache holds about one screen's worth.
    renderer_->trimTextCache();
}

int Engine::runWindowed()
{
#ifdef __EMSCRIPTEN__
    runInBrowser();
#endif
    Uint64 last = SDL_GetTicks64();
    double lag = 0;
    while (!quit_)
    {
        if (suspended_)
        {
            // Nothing runs in the background; the resume starts without a catch-up.
            SDL_WaitEventTimeout(nullptr, 100);
            // The wait was given no event buffer, so SDL leaves the event in the queue for this
            // call.
            pollEvents();
            last = SDL_GetTicks64();
            lag = 0;
            continue;
        }
        Uint64 t = SDL_GetTicks64();
        lag += static_cast<double>(t - last);
        last = t;
        // Catch up at most five steps: after a stall the game slows down rather than jumping ahead.
        lag = std::min(lag, 5 * frameMs());
        bool stepped = false;
        // With steps of 16.7 ms, a lag of 40 ms runs two steps and leaves about 6.7 ms for the
        // next round.
        while (lag >= frameMs())
        {
            step();
            lag -= frameMs();
            stepped = true;
        }
        // step() polls by itself; this keeps input read in rounds too short for a step.
        if (!stepped)
            pollEvents();
        render(true);
        if (!stepped)
            SDL_Delay(1);
    }
    return 0;
}

void Engine::pollEvents()
{
    SDL_Event ev;
    while (SDL_PollEvent(&ev))
    {
        const Canvas& c = canvas_;
        // Reverses the view set in layout(): with offsetX 30 and scale 2, pixel 130 is canvas x
        // 50.
        auto toCanvas = [&](float px, float py) {
            return Point{(px - c.offsetX) / c.scale, (py - c.offsetY) / c.scale};
        };
        switch (ev.type)
        {
        case SDL_QUIT:
            systemEvent(SystemEvent::Exit);
            quit_ = true;
            break;
        case SDL_APP_WILLENTERBACKGROUND:
            background_ = true;
            followWindowState();
            break;
        case SDL_APP_DIDENTERFOREGROUND:
            background_ = false;
            followWindowState();
            break;
        case SDL_WINDOWEVENT:
            if (ev.window.event == SDL_WINDOWEVENT_MINIMIZED)
                minimized_ = true;
            else if (ev.window.event == SDL_WINDOWEVENT_RESTORED ||
                     ev.window.event == SDL_WINDOWEVENT_MAXIMIZED)
                minimized_ = false;
            else if (ev.window.event == SDL_WINDOWEVENT_FOCUS_LOST)
                focusLost_ = true;
            else if (ev.window.event == SDL_WINDOWEVENT_FOCUS_GAINED)
                focusLost_ = false;
            else if (ev.window.event == SDL_WINDOWEVENT_HIDDEN)
                hidden_ = true; // a hidden browser tab, or a locked phone
            else if (ev.window.event == SDL_WINDOWEVENT_SHOWN)
                hidden_ = false;
            followWindowState();
            if (ev.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
            {
                int w, h;
                SDL_GetRendererOutputSize(sdlRenderer_, &w, &h);
                layout(w, h);
            }
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
        case SDL_MOUSEMOTION:
        {
            // Window coordinates may differ from pixels on high-density screens.
            int ww, wh, pw, ph;
            SDL_GetWindowSize(window_, &ww, &wh);
            SDL_GetRendererOutputSize(sdlRenderer_, &pw, &ph);
            // A window 800 units wide drawn with 1600 pixels gives sx = 2; a window size of 0
            // falls back to 1.
            float sx = ww ? static_cast<float>(pw) / ww : 1, sy = wh ? static_cast<float>(ph) / wh : 1;
            float mx = ev.type == SDL_MOUSEMOTION ? ev.motion.x : ev.button.x;
            float my = ev.type == SDL_MOUSEMOTION ? ev.motion.y : ev.button.y;
            Point p = toCanvas(mx * sx, my * sy);
            if (ev.type == SDL_MOUSEBUTTONDOWN && ev.button.button == SDL_BUTTON_LEFT)
            {
                // mouseDown_ pairs the phases: a move or release without a left press seen here
                // never reaches the dispatcher.
                mouseDown_ = true;
                touch(0, TouchEvent::Phase::Began, p.x, p.y);
            }
            else if (ev.type == SDL_MOUSEBUTTONUP && ev.button.button == SDL_BUTTON_LEFT && mouseDown_)
            {
                mouseDown_ = false;
                touch(0, TouchEvent::Phase::Ended, p.x, p.y);
            }
            else if (ev.type == SDL_MOUSEMOTION && mouseDown_)
                touch(0, TouchEvent::Phase::Moved, p.x, p.y);
            break;
        }
        case SDL_FINGERDOWN:
        case SDL_FINGERUP:
        case SDL_FINGERMOTION:
        {
            // SDL gives finger positions as 0..1 of the window, so they are scaled to pixels
            // first.
            Point p = toCanvas(ev.tfinger.x * c.pixelWidth, ev.tfinger.y * c.pixelHeight);
            // Finger ids start at 1, as 0 is the mouse: fingerId 2003 becomes 4.
            int id = 1 + static_cast<int>(ev.tfinger.fingerId % 1000);
            auto phase = ev.type == SDL_FINGERDOWN ? TouchEvent::Phase::Began
                         : ev.type == SDL_FINGERUP ? TouchEvent::Phase::Ended
                                                   : TouchEvent::Phase::Moved;
            touch(id, phase, p.x, p.y);
            break;
        }
        case SDL_KEYDOWN:
        case SDL_KEYUP:
        {
            SDL_Keycode k = ev.key.keysym.sym;
            bool down = ev.type == SDL_KEYDOWN;
            Uint16 mods = ev.key.keysym.mod;
            // A held Backspace repeats; every other key acts once.
            if (ev.key.repeat && !(down && textFocus() && k == SDLK_BACKSPACE))
                break;
            const char* phase = down ? "down" : "up";
            bool paste =
                (k == SDLK_v && (mods & (KMOD_CTRL | KMOD_GUI))) || (k == SDLK_INSERT && (mods & KMOD_SHIFT));
            // Back works even while typing. With a text focus the other keys only edit, and only
            // on the press; the characters themselves come as SDL_TEXTINPUT.
            if (k == SDLK_ESCAPE || k == SDLK_AC_BACK)
                key(phase, "back");
            else if (!textFocus())
                key(phase, SDL_GetKeyName(k));
            else if (!down)
                break;
            else if (k == SDLK_BACKSPACE)
                backspaceText();
            else if (k == SDLK_RETURN || k == SDLK_KP_ENTER)
                submitText();
            else if (k == SDLK_TAB)
                tabText((mods & KMOD_SHIFT) != 0);
            else if (paste && SDL_HasClipboardText())
            {
                char* clip = SDL_GetClipboardText();
                pasteText(clip ? clip : "");
                SDL_free(clip);
            }
            break;
        }
        case SDL_TEXTINPUT:
            typeText(ev.text.text);
            break;
        case SDL_TEXTEDITING:
            composeText(ev.edit.text);
            break;
        case SDL_MOUSEWHEEL:
        {
            int mx = 0, my = 0, ww = 0, wh = 0, pw = 0, ph = 0;
            SDL_GetMouseState(&mx, &my);
            SDL_GetWindowSize(window_, &ww, &wh);
            SDL_GetRendererOutputSize(sdlRenderer_, &pw, &ph);
            Point p = toCanvas(ww ? mx * static_cast<float>(pw) / ww : mx,
                               wh ? my * static_cast<float>(ph) / wh : my);
            float notches = ev.wheel.preciseY;
            // A flipped wheel reports the opposite sign; turning it back gives listeners one
            // meaning for it.
            if (ev.wheel.direction == SDL_MOUSEWHEEL_FLIPPED)
                notches = -notches;
            wheel(p.x, p.y, notches);
            break;
        }
        default:
            break;
        }
    }
}

void Engine::followWindowState()
{
    // Minimised, unfocused, hidden or in the background is one suspend; all of them over is one resume.
    bool away = minimized_ || focusLost_ || background_ || hidden_;
    // systemEvent() flips suspended_, so the same state reported again sends nothing.
    if (away != suspended_)
        systemEvent(away ? SystemEvent::Suspend : SystemEvent::Resume);
}

void Engine::touch(int finger, TouchEvent::Phase phase, float x, float y)
{
    if (suspended_)
        return;
    guarded([&] { touches_->dispatch(finger, phase, x, y); });
}

void Engine::key(const std::string& phase, const std::string& name)
{
    if (suspended_)
        return;
    if (name == "back" && !hasBackKey)
        return;
    // An open alert takes the back key, as a phone's dialog does: the release cancels it, and
    // nothing reaches the scene.
    if (name == "back" && native_ && native_->alertCount() > 0)
    {
        if (phase == "up")
            native_->cancelAlert();
        return;
    }
    // A handler that throws leaves this false, so the key counts as not taken. Press and release
    // are judged apart: to keep the app open a handler has to take the release.
    bool consumed = false;
    if (onKey)
        guarded([&] { consumed = onKey(KeyEvent{phase, name}); });
    // A back key nobody took ends the app, as on a phone.
    if (!consumed && name == "back" && phase == "up" && !options_.headless && canEnd())
    {
        systemEvent(SystemEvent::Exit);
        quit_ = true;
    }
}

void Engine::systemEvent(SystemEvent e)
{
    // Suspended, nothing sounds either: the mixer pauses and picks up where it stood.
    if (e == SystemEvent::Suspend)
    {
        suspended_ = true;
        audio_.pauseAll(true);
    }
    else if (e == SystemEvent::Resume)
    {
        suspended_ = false;
        audio_.pauseAll(false);
    }
    // The flag and the mixer change before the handler runs, so onSystemEvent already finds the
    // new state.
    if (onSystemEvent)
        guarded([&] { onSystemEvent(e); });
}

void Engine::setTextFocus(TextInputTarget* target, DisplayObject* owner)
{
    // The target is a plain pointer, and the owner's weak reference tells whether it still holds;
    // a field whose owner is gone is not called. blur() comes before the new values are stored, so
    // whatever it does to the focus is overwritten.
    if (textTarget_ && textTarget_ != target && textOwner_)
        textTarget_->blur();
    textTarget_ = target;
    // Without an owner textFocus() reports no field, even with a target set.
    textOwner_ = owner ? owner->weak() : WeakRef<DisplayObject>();
    if (options_.headless)
        return;
    if (!target)
    {
        SDL_StopTextInput();
        return;
    }
    // The input method's candidate list opens just under the field.
    if (owner)
    {
        Bounds b = owner->worldBounds();
        const Canvas& c = canvas_;
        int ww = 0, wh = 0, pw = 1, ph = 1;
        SDL_GetWindowSize(window_, &ww, &wh);
        SDL_GetRendererOutputSize(sdlRenderer_, &pw, &ph);
        // Canvas to pixels to window units, the way back from pollEvents(): x 100 at scale 2 and
        // offsetX 30 is pixel 230, or 115 in a window with half as many units as pixels.
        float toWindow = pw ? static_cast<float>(ww) / pw : 1;
        SDL_Rect r{static_cast<int>((b.xMin * c.scale + c.offsetX) * toWindow),
                   static_cast<int>((b.yMin * c.scale + c.offsetY) * toWindow),
                   static_cast<int>((b.xMax - b.xMin) * c.scale * toWindow),
                   static_cast<int>((b.yMax - b.yMin) * c.scale * toWindow)};
        SDL_SetTextInputRect(&r);
    }
    SDL_StartTextInput();
}

// Lets a field give up its own focus without a blur() call; if another field has taken over
// meanwhile, nothing changes.
void Engine::dropTextFocus(const TextInputTarget* target)
{
    if (textTarget_ != target)
        return;
    textTarget_ = nullptr;
    textOwner_ = {};
    if (!options_.headless)
        SDL_StopTextInput();
}

TextInputTarget* Engine::textFocus() const
{
    return textOwner_ ? textTarget_ : nullptr;
}

TextInputTarget* Engine::typingTarget() const
{
    // A hidden field keeps the focus but takes no keys until it shows again; nothing types while away.
    DisplayObject* owner = textOwner_.get();
    // pollEvents() chooses by textFocus() and not by this, so keys for a hidden field are dropped
    // rather than passed to onKey.
    return !suspended_ && owner && owner->worldVisible() ? textTarget_ : nullptr;
}

void Engine::typeText(const std::string& utf8)
{
    if (TextInputTarget* t = typingTarget())
        guarded([&] { t->typeText(utf8); });
}

void Engine::composeText(const std::string& utf8)
{
    if (TextInputTarget* t = typingTarget())
        guarded([&] { t->compose(utf8); });
}

void Engine::submitText()
{
    if (TextInputTarget* t = typingTarget())
        guarded([&] { t->submit(); });
}

void Engine::backspaceText()
{
    if (TextInputTarget* t = typingTarget())
        guarded([&] { t->backspace(); });
}

void Engine::tabText(bool backwards)
{
    if (TextInputTarget* t = typingTarget())
        guarded([&] { t->focusNext(backwards); });
}

// Makes one line of the text: "a\r\nb" becomes "a b", because the line feed turns into a blank and
// the carriage return is dropped. Bytes from 0x80 up pass, which keeps UTF-8 characters whole; the
// unsigned cast matters here, as a signed char would make them negative and lose them.
void Engine::pasteText(const std::string& utf8)
{
    std::string line;
    for (char c : utf8)
    {
        auto u = static_cast<unsigned char>(c);
        if (c == '\n' || c == '\t')
            line += ' ';
        else if (u >= 0x20 && u != 0x7F)
            line += c;
    }
    if (!line.empty())
        typeText(line);
}

void Engine::addWheelListener(WeakRef<DisplayObject> owner, std::function<bool(float)> fn)
{
    // Listeners of destroyed owners are cleared out here rather than in wheel(), whose loop runs
    // over the indices.
    std::erase_if(wheelListeners_, [](const WheelListener& w) { return !w.owner; });
    wheelListeners_.push_back({std::move(owner), std::move(fn)});
}

void Engine::wheel(float x, float y, float notches)
{
    if (notches == 0 || !touches_)
        return;
    // Only what the player sees on top: a list under the loading indicator or a dialog stays put.
    std::vector<DisplayObject*> hits = touches_->hitTest(x, y);
    if (hits.empty())
        return;
    // The top-most hit is asked first, then the groups that hold it, until one listener returns
    // true; objects beside or beneath this chain are not asked.
    for (DisplayObject* o = hits.front(); o; o = o->parent())
        for (size_t i = 0; i < wheelListeners_.size(); ++i)
            if (wheelListeners_[i].owner.get() == o)
            {
                // A copy, as the listener may add another and so move the vector's contents.
                auto fn = wheelListeners_[i].fn;
                bool taken = false;
                guarded([&] { taken = fn(notches); });
                if (taken)
                    return;
            }
}

// Describes the object and, for a group, its children by recursion, in child order. The type is
// tested before each static_cast, which has no check of its own. Measures are rounded to two
// decimals, 1.23456 to 1.23.
nlohmann::ordered_json Engine::describe(const DisplayObject& o) const
{
    nlohmann::ordered_json j;
    j["type"] = objectTypeName(o.type());
    j["name"] = o.name;
    if (o.type() == ObjectType::Text)
        j["text"] = static_cast<const Text&>(o).text();
    // A picture drawn nine-slice keeps corners of this size however it is stretched.
    if (o.type() == ObjectType::Image && static_cast<const Image&>(o).sliceInset > 0)
        j["nineSlice"] = static_cast<const Image&>(o).sliceInset;
    auto r2 = [](double v) { return std::round(v * 100) / 100; };
    j["x"] = r2(o.x);
    j["y"] = r2(o.y);
    j["width"] = r2(o.width());
    j["height"] = r2(o.height());
    j["rotation"] = r2(o.rotation);
    j["xScale"] = r2(o.xScale);
    j["yScale"] = r2(o.yScale);
    j["alpha"] = r2(o.alpha);
    j["isVisible"] = o.isVisible;
    j["color"] = {r2(o.color.r), r2(o.color.g), r2(o.color.b), r2(o.color.a)};
    Bounds b = o.worldBounds();
    // Empty bounds leave the key out, so a reader has to allow for its absence.
    if (!b.empty())
        j["bounds"] = {r2(b.xMin), r2(b.yMin), r2(b.xMax), r2(b.yMax)};
    if (o.type() == ObjectType::Group)
    {
        auto& g = static_cast<const Group&>(o);
        // A clipping group (a list) shows its children only inside its own bounds.
        if (g.clipChildren)
            j["clips"] = true;
        nlohmann::ordered_json children = nlohmann::ordered_json::array();
        for (size_t i = 0; i < g.numChildren(); ++i)
            children.push_back(describe(g.child(i)));
        j["children"] = std::move(children);
    }
    return j;
}

// Saves the picture as name.png and the tree as name.json; dir has to exist, since ofstream makes
// no directories. Presenting comes last because SDL does not promise to keep the drawn pixels
// afterwards.
bool Engine::shot(const std::string& dir, const std::string& name)
{
    render(false);
    std::string base = dir + "/" + name;
    bool ok = renderer_->savePng(base + ".png", canvas_.pixelWidth, canvas_.pixelHeight);
    std::ofstream out(base + ".json");
    out << describe(*stage_).dump(1) << "\n";
    SDL_RenderPresent(sdlRenderer_);
    return ok && out.good();
}

} // namespace mh
