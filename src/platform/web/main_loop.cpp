// The frame loop in a browser: the browser calls once for each frame it draws (requestAnimationFrame),
// and each call runs the logic steps that are due by the real clock, then draws. The steps follow the
// clock as in the desktop's loop: at most five to catch up, none while suspended (a hidden tab).

#include "platform/engine.h"
#include "platform/files.h"
#include "platform/harness.h"
#include "platform/renderer.h"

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
BrowserLoop loop;
std::string lastAnswer;
} // namespace

void Engine::runInBrowser()
{
    loop.engine = this;
    loop.last = SDL_GetTicks64();
    emscripten_set_main_loop(
        []
        {
            Engine& e = *loop.engine;
            if (e.suspended_)
            {
                e.pollEvents();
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
            e.render(true);
            e.renderer_->trimTextCache();
        },
        0, 1);
    __builtin_unreachable();
}

} // namespace mh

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

/// The canvas in page pixels, as JSON: where canvas units land on the page.
extern "C" EMSCRIPTEN_KEEPALIVE const char* mirrorhop_canvas()
{
    using namespace mh;
    lastAnswer.clear();
    if (!loop.engine)
        return lastAnswer.c_str();
    const Canvas& c = loop.engine->canvas();
    lastAnswer = nlohmann::json{{"scale", c.scale}, {"offsetX", c.offsetX}, {"offsetY", c.offsetY},
                                {"pixelWidth", c.pixelWidth}, {"pixelHeight", c.pixelHeight},
                                {"width", c.width}, {"height", c.height}}
                     .dump();
    return lastAnswer.c_str();
}
