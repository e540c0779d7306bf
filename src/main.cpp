// Pim & Tuk: Mirrorhop — the program's entry point: the command line, the engine, the app's
// start-up, and either the window's real-time loop or the headless harness's virtual one.

#include "app/app.h"
#include "app/options.h"
#include "app/scenes.h"
#include "app/step_stats.h"
#include "game/scenes.h"
#include "platform/vendors/facebook.h"
#include "platform/backends/files/files.h"
#include "platform/harness/harness.h"
#include "platform/core/log.h"

#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>

namespace
{

// Runs the program from its arguments to its exit status. Input is checked first, then the engine
// is built and initialised, then the app on top of it. The order matters: the HTTP hooks and the
// start entry of the trace precede the app, and the scenes are registered after its start-up but
// before the Start event. With a window, control passes to the engine's own loop; headless, the
// loop at the end runs script commands and steps frames until a signal, a quit or the end time.
// Bad input or a missing display gives status 2, other start failures 1.
int fail(int status, const std::string& message)
{
    std::fprintf(stderr, "mirrorhop: %s\n", message.c_str());
    return status;
}

// Set by SIGTERM or SIGINT; the headless loop ends the app at the next frame.
volatile std::sig_atomic_t stopSignal = 0;

// A signal handler may do little more than set a sig_atomic_t flag, so the Exit event is sent from
// the loop in main instead.
void onStopSignal(int signal)
{
    stopSignal = signal;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace mh;
    CommandLine cl;
    std::string error;
    if (!parseCommandLine(std::vector<std::string>(argv + 1, argv + argc), cl, error))
        return fail(2, error + "\n" + usageText());
    if (cl.help)
    {
        std::fputs(usageText(), stdout);
        return 0;
    }

    std::vector<ScriptCommand> commands;
    std::error_code ec;
    if (!cl.script.empty())
    {
        std::string text;
        // The error_code overload returns false for a missing path instead of throwing, so a wrong
        // name and a directory end in the same message.
        if (!std::filesystem::is_regular_file(cl.script, ec))
            return fail(2, "--script: " + cl.script + " is not a file");
        if (!readFile(cl.script, text))
            return fail(2, cl.script + ": cannot read the script");
        if (!parseScript(text, cl.script, commands, error))
            return fail(2, error);
    }
    if (!cl.config.empty())
    {
        // A bad settings file is the caller's mistake: say so before anything starts.
        Settings check;
        if (!check.load(cl.config, error))
            return fail(2, "--config: " + error);
    }
    if (!cl.shots.empty() && !makeDirs(cl.shots))
        return fail(2, "--shots: cannot make " + cl.shots);
    std::string dataDir = cl.dataDir.empty() ? defaultDocumentsDir() : cl.dataDir;
    if (!makeDirs(dataDir))
        return fail(2, "--data-dir: cannot make " + dataDir);

    EngineOptions eo;
    eo.headless = cl.headless;
    // A headless run takes the size in cl even when none was given; a window without a given size
    // passes 0 × 0.
    if (cl.headless || cl.sizeGiven)
    {
        eo.pixelWidth = cl.width;
        eo.pixelHeight = cl.height;
    }
    else
    {
        eo.pixelWidth = 0;
        eo.pixelHeight = 0;
    }
    eo.fps = cl.fps;
    eo.resourceDir = defaultResourceDir(argv[0]);
    eo.title = "Pim & Tuk: Mirrorhop";
    eo.iconPath = IMAGE_APP_ICON;
    Engine engine(eo);
    // Opened before init, so a trace path that cannot be written ends the run before the engine is
    // initialised.
    if (!cl.trace.empty() && !engine.trace().open(cl.trace))
        return fail(2, "--trace: cannot write " + cl.trace);
    if (!engine.init(error))
        return fail(engine.noDisplay() ? 2 : 1, error);

    Http& http = engine.http();
    http.setBlocking(cl.headless);
    http.setOnline(!cl.offline);
    // The body goes through maskFormField for the field pwd before it reaches the trace.
    http.onRequest = [&engine](const std::string& method, const std::string& url, const std::string& body) {
        engine.trace().write("http",
                             {{"method", method}, {"url", url}, {"body", maskFormField(body, "pwd")}});
    };
    http.onReply = [&engine](const HttpReply& r)
    {
        if (r.isError())
            engine.trace().write("http-reply", {{"url", r.url}, {"error", r.error}});
        else
            engine.trace().write("http-reply", {{"url", r.url}, {"status", r.status}});
    };

    // The canvas comes first in the trace, before anything start-up does.
    const Canvas& c = engine.canvas();
    // Rounds to two decimals for the trace: 12.346 becomes 1234.6, then 1235, then 12.35.
    auto r2 = [](double v) { return std::round(v * 100) / 100; };
    engine.trace().write("start", {{"width", static_cast<int>(c.width)},
                                   {"height", static_cast<int>(c.height)},
                                   {"visakX", r2(c.visakX)},
                                   {"visakY", r2(c.visakY)},
                                   {"device", cl.device}});

    AppOptions ao;
    ao.resourceDir = eo.resourceDir;
    ao.documentsDir = dataDir;
    ao.tempDir = defaultTempDir();
    ao.configPath = cl.config;
    ao.fixedSeed = cl.headless || cl.seedGiven;
    ao.seed = cl.seed;
    // Any device name other than apple selects Android.
    ao.device = cl.device == "apple" ? DevicePlatform::Apple : DevicePlatform::Android;
    // Declared after the engine it refers to, so it is destroyed first.
    App app(engine, ao);
    if (!cl.facebook.empty())
    {
        std::string text;
        FacebookScript script;
        if (!readFile(cl.facebook, text))
            return fail(2, cl.facebook + ": cannot read the social script");
        if (!parseFacebookScript(text, script, error))
            return fail(2, cl.facebook + ": " + error);
        // Set before startUp runs, so start-up already meets the scripted version.
        app.facebook = makeScriptedFacebook(engine, std::move(script));
    }
    if (!app.startUp(error))
        return fail(1, error);
    registerGameScenes(app);
    registerMenuScenes(app);
    registerOnlineScenes(app);
    registerSocialModules(app);

    engine.systemEvent(SystemEvent::Start);
    if (cl.autoplay)
        startAutoplay(app);

    // The store closes with the app, before the engine and its audio go; the process ends right after.
    engine.audio().leaveDeviceToProcessEnd();
    // What follows is for headless runs: the script's commands, the end time and the stats have no
    // part in the windowed loop.
    if (!cl.headless)
        return engine.runWindowed();

    std::signal(SIGTERM, onStopSignal);
    std::signal(SIGINT, onStopSignal);
    Harness harness(engine, std::move(commands), cl.script, cl.shots);
    // A negative until means no end time was given, so the run lasts to the script's last command.
    double until = cl.until >= 0 ? cl.until : harness.lastTime();
    StepStats stats(app);
    if (!cl.stats.empty() && !stats.open(cl.stats))
        return fail(2, "--stats: cannot write " + cl.stats);
    while (true)
    {
        if (stopSignal)
        {
            // Ended from outside: the app exits as it would on a phone, and the run ends cleanly.
            engine.systemEvent(SystemEvent::Exit);
            break;
        }
        // Due commands run before the end check, so a command timed exactly at until is still
        // carried out.
        if (!harness.runDue(error))
            return fail(2, error);
        // Uptime in floating point can land just short of until; the margin keeps that from
        // costing an extra frame. With until at 2, an uptime of 1.9999999 ends the run.
        if (harness.quitSeen() || engine.quitRequested() || engine.uptime() >= until - 1e-6)
            break;
        // With stats open, stats.frame takes the place of the step and render calls below.
        if (stats.isOpen())
            stats.frame(cl.renderFrames);
        else if (cl.renderFrames)
        {
            engine.step();
            engine.render(false);
        }
        else
            engine.step();
    }
    // Reached after a stop signal too, but not when a script command fails, as that returns
    // straight from the loop.
    if (stats.isOpen())
        stats.finish();
    return 0;
}
