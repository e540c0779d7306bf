// The frame loop in a browser: the browser calls once for each frame it draws (requestAnimationFrame),
// and each call runs the logic steps that are due by the real clock, then draws. The steps follow the
// clock as in the desktop's loop: at most five to catch up, none while suspended (a hidden tab).
//
// Typing goes through the page's own input field (tools/web/pre.js), because a phone opens its
// on-screen keyboard only for a real field that takes the focus while the player's tap is being
// handled. So the page hands every tap and every change of the tab's visibility over at once
// (mirrorhop_pump), the field follows the focused text target, and what the player types, composes,
// pastes or deletes there comes back as the target's edits:
//
//   | page field              | the game                                                       |
//   | focus / blur            | follows the focused target that shows (a hidden one: blurred)   |
//   | its value               | the target's text, written back after each edit and each frame |
//   | input (not composing)   | the removed tail as backspaces, the new tail as typed text     |
//   | composition             | the target's composition; its end is an input as above         |
//   | Enter / Tab / Escape    | submit / the next field / the back key                         |

#include "platform/engine/engine.h"
#include "platform/backends/files/files.h"
#include "platform/harness/harness.h"
#include "platform/backends/video/renderer.h"

#include <SDL.h>
#include <emscripten.h>

#include <algorithm>
#include <string>
#include <vector>

namespace mh
{
namespace
{
struct BrowserLoop
{
    Engine* engine = nullptr;
    Uint64 last = 0;
    double lag = 0;
};

// What the page's input field was last told.
struct PageKeyboard
{
    bool open = false;
    const TextInputTarget* target = nullptr;
    std::string text;
    bool secret = false;
    int x = 0, y = 0, w = 0, h = 0; // CSS pixels
};
PageKeyboard keyboard;
BrowserLoop loop;
std::string lastAnswer;
} // namespace

void Engine::followPageKeyboard()
{
    TextInputTarget* t = typingTarget();
    if (!t)
    {
        if (keyboard.open)
            EM_ASM(Module.closeKeyboard && Module.closeKeyboard());
        keyboard = {};
        return;
    }
    const Bounds b = textOwner_.get()->worldBounds();
    const double ratio = emscripten_get_device_pixel_ratio();
    const Canvas& c = canvas_;
    PageKeyboard now{true,
                     t,
                     t->typedText(),
                     t->secretText(),
                     static_cast<int>((b.xMin * c.scale + c.offsetX) / ratio),
                     static_cast<int>((b.yMin * c.scale + c.offsetY) / ratio),
                     static_cast<int>((b.xMax - b.xMin) * c.scale / ratio),
                     static_cast<int>((b.yMax - b.yMin) * c.scale / ratio)};
    if (keyboard.open && now.target == keyboard.target && now.text == keyboard.text &&
        now.secret == keyboard.secret && now.x == keyboard.x && now.y == keyboard.y && now.w == keyboard.w &&
        now.h == keyboard.h)
        return;
    keyboard = now;
    EM_ASM({ Module.openKeyboard && Module.openKeyboard(UTF8ToString($0), $1, $2, $3, $4, $5); },
           keyboard.text.c_str(), keyboard.secret, keyboard.x, keyboard.y, keyboard.w, keyboard.h);
}

void Engine::runInBrowser()
{
    loop.engine = this;
    loop.last = SDL_GetTicks64();
    // The page's own listeners go after the ones SDL has just added, so that SDL has queued the tap
    // or the change of visibility when the page hands it over.
    EM_ASM(Module.gameStarted && Module.gameStarted());
    emscripten_set_main_loop(
        []
        {
            Engine& e = *loop.engine;
            if (e.suspended_)
            {
                e.pollEvents();
                e.followPageKeyboard();
                loop.last = SDL_GetTicks64();
                loop.lag = 0;
                return;
            }
            const Uint64 t = SDL_GetTicks64();
            loop.lag = std::min(loop.lag + static_cast<double>(t - loop.last), 5 * e.frameMs());
            loop.last = t;
            bool stepped = false;
            while (loop.lag >= e.frameMs())
            {
                e.step();
                loop.lag -= e.frameMs();
                stepped = true;
            }
            if (!stepped)
                e.pollEvents();
            e.render(true); // which also lets go of the texts this frame did not draw
            e.followPageKeyboard();
        },
        0, 1);
    __builtin_unreachable();
}

} // namespace mh

// The page's hand-overs (tools/web/pre.js); each does nothing before the game runs.

/// Reads the input queued so far now, while the browser still handles the tap that brought it.
extern "C" EMSCRIPTEN_KEEPALIVE void mirrorhop_pump()
{
    if (!mh::loop.engine)
        return;
    mh::loop.engine->pollInput();
    mh::loop.engine->followPageKeyboard();
}

/// Pictures came into the files after the start: those drawn before, while missing, are looked for again.
extern "C" EMSCRIPTEN_KEEPALIVE void mirrorhop_pictures_arrived()
{
    if (mh::loop.engine && mh::loop.engine->renderer())
        mh::loop.engine->renderer()->forgetMissingPictures();
}

/// The page's field changed: the last `removed` characters went and `typed` (UTF-8) came after them.
extern "C" EMSCRIPTEN_KEEPALIVE void mirrorhop_edit(int removed, const char* typed)
{
    if (!mh::loop.engine)
        return;
    for (int i = 0; i < removed; ++i)
        mh::loop.engine->backspaceText();
    mh::loop.engine->pasteText(typed);
    mh::loop.engine->followPageKeyboard();
}

/// The input method's text being composed in the page's field ("" when it ends).
extern "C" EMSCRIPTEN_KEEPALIVE void mirrorhop_compose(const char* text)
{
    if (mh::loop.engine)
        mh::loop.engine->composeText(text);
}

/// A key in the page's field: "submit", "tab", "backtab" or "back".
extern "C" EMSCRIPTEN_KEEPALIVE void mirrorhop_key(const char* which)
{
    mh::Engine* e = mh::loop.engine;
    if (!e)
        return;
    const std::string k(which);
    if (k == "submit")
        e->submitText();
    else if (k == "tab" || k == "backtab")
        e->tabText(k == "backtab");
    else if (k == "back")
    {
        e->key("down", "back");
        e->key("up", "back");
    }
    e->followPageKeyboard();
}

// For tests driving the page: one line of the harness's script ("press NAME", "key back", "shot NAME",
// ...) run at once on the running game; "shot NAME" writes /shots/NAME.png and /shots/NAME.json in the
// page's memory. Returns "" or the reason the line failed.
extern "C" EMSCRIPTEN_KEEPALIVE const char* mirrorhop_run(const char* line)
{
    using namespace mh;
    lastAnswer.clear();
    if (!loop.engine)
        return lastAnswer.assign("the game has not started").c_str();
    std::vector<ScriptCommand> commands;
    if (!parseScript("0 " + std::string(line) + "\n", "page", commands, lastAnswer))
        return lastAnswer.c_str();
    makeDirs("/shots");
    Harness harness(*loop.engine, std::move(commands), "page", "/shots");
    harness.runDue(lastAnswer);
    return lastAnswer.c_str();
}

/// The canvas in page pixels, as JSON: where canvas units land on the page; with the engine clock (ms)
/// and whether the game is suspended.
extern "C" EMSCRIPTEN_KEEPALIVE const char* mirrorhop_canvas()
{
    using namespace mh;
    lastAnswer.clear();
    if (!loop.engine)
        return lastAnswer.c_str();
    const Canvas& c = loop.engine->canvas();
    lastAnswer = nlohmann::json{{"scale", c.scale}, {"offsetX", c.offsetX}, {"offsetY", c.offsetY},
                                {"pixelWidth", c.pixelWidth}, {"pixelHeight", c.pixelHeight},
                                {"width", c.width}, {"height", c.height},
                                {"now", loop.engine->now()}, {"suspended", loop.engine->suspended()}}
                     .dump();
    return lastAnswer.c_str();
}
