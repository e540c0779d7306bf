// Pim & Tuk: Mirrorhop — the program's entry point: the command line, the engine, the app's
// start-up, and either the window's real-time loop or the headless harness's virtual one.

#include "app/app.h"
#include "app/options.h"
#include "app/scenes.h"
#include "game/scenes.h"
#include "platform/files.h"
#include "platform/harness.h"
#include "platform/log.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>

namespace
{

int fail(int status, const std::string& message)
{
    std::fprintf(stderr, "mirrorhop: %s\n", message.c_str());
    return status;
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
    if (!cl.script.empty())
    {
        std::string text;
        if (!readFile(cl.script, text))
            return fail(2, cl.script + ": cannot read the script");
        if (!parseScript(text, cl.script, commands, error))
            return fail(2, error);
    }
    if (!cl.shots.empty() && !makeDirs(cl.shots))
        return fail(2, "--shots: cannot make " + cl.shots);
    std::string dataDir = cl.dataDir.empty() ? defaultDocumentsDir() : cl.dataDir;
    if (!makeDirs(dataDir))
        return fail(2, "--data-dir: cannot make " + dataDir);

    EngineOptions eo;
    eo.headless = cl.headless;
    if (cl.headless || cl.sizeGiven)
    {
        eo.pixelWidth = cl.width;
        eo.pixelHeight = cl.height;
    }
    else
    {
        eo.pixelWidth = 480;
        eo.pixelHeight = 854;
    }
    eo.fps = cl.fps;
    eo.resourceDir = defaultResourceDir(argv[0]);
    eo.title = "Pim & Tuk: Mirrorhop";
    eo.iconPath = IMAGE_APP_ICON;
    Engine engine(eo);
    if (!cl.trace.empty() && !engine.trace().open(cl.trace))
        return fail(2, "--trace: cannot write " + cl.trace);
    if (!engine.init(error))
        return fail(1, error);

    Http& http = engine.http();
    http.setBlocking(cl.headless);
    http.setOnline(!cl.offline);
    http.onRequest = [&engine](const std::string& method, const std::string& url, const std::string& body) {
        engine.trace().write("http", {{"method", method}, {"url", url}, {"body", body}});
    };
    http.onReply = [&engine](const HttpReply& r)
    {
        if (r.isError())
            engine.trace().write("http-reply", {{"url", r.url}, {"error", r.error}});
        else
            engine.trace().write("http-reply", {{"url", r.url}, {"status", r.status}});
    };

    AppOptions ao;
    ao.resourceDir = eo.resourceDir;
    ao.documentsDir = dataDir;
    ao.tempDir = defaultTempDir();
    ao.configPath = cl.config;
    ao.fixedSeed = cl.headless || cl.seedGiven;
    ao.seed = cl.seed;
    ao.device = cl.device == "apple" ? DevicePlatform::Apple : DevicePlatform::Android;
    App app(engine, ao);
    if (!app.startUp(error))
        return fail(1, error);
    registerGameScenes(app);
    registerMenuScenes(app);
    registerOnlineScenes(app);
    registerSocialModules(app);

    const Canvas& c = engine.canvas();
    auto r2 = [](float v) { return std::round(v * 100) / 100; };
    engine.trace().write("start", {{"width", static_cast<int>(c.width)},
                                   {"height", static_cast<int>(c.height)},
                                   {"visakX", r2(c.visakX)},
                                   {"visakY", r2(c.visakY)},
                                   {"device", cl.device}});
    engine.systemEvent(SystemEvent::Start);
    if (cl.autoplay)
        startAutoplay(app);

    if (!cl.headless)
        return engine.runWindowed();

    Harness harness(engine, std::move(commands), cl.script, cl.shots);
    double until = cl.until >= 0 ? cl.until : harness.lastTime();
    // --stats: once a virtual second, the engine's counters and the cost of that second's steps (µs).
    std::ofstream stats;
    if (!cl.stats.empty())
    {
        stats.open(cl.stats);
        if (!stats)
            return fail(2, "--stats: cannot write " + cl.stats);
    }
    std::vector<double> stepUs, allUs;
    double nextStats = 1000;
    auto writeStats = [&]
    {
        std::sort(stepUs.begin(), stepUs.end());
        auto at = [&](double q)
        { return stepUs.empty() ? 0.0 : stepUs[static_cast<size_t>(q * (stepUs.size() - 1))]; };
        long rssKb = 0;
        if (std::ifstream statm("/proc/self/statm"); statm)
        {
            long pages = 0, resident = 0;
            statm >> pages >> resident;
            rssKb = resident * 4;
        }
        nlohmann::ordered_json j;
        j["t"] = static_cast<long long>(engine.now());
        j["scene"] = engine.scenes().currentName();
        j["objects"] = engine.stage().countObjects();
        j["timers"] = engine.timers().running();
        j["tweens"] = engine.tweens().running();
        j["bodies"] = engine.physics().bodyCount();
        j["timerStash"] = app.timerStash.size();
        j["transitionStash"] = app.transitionStash.size();
        j["rssKb"] = rssKb;
        j["steps"] = stepUs.size();
        j["stepMedianUs"] = std::round(at(0.5) * 10) / 10;
        j["stepP99Us"] = std::round(at(0.99) * 10) / 10;
        j["stepMaxUs"] = std::round(at(1.0) * 10) / 10;
        stats << j.dump() << "\n";
        allUs.insert(allUs.end(), stepUs.begin(), stepUs.end());
        stepUs.clear();
    };
    while (true)
    {
        if (!harness.runDue(error))
            return fail(2, error);
        if (harness.quitSeen() || engine.now() >= until - 1e-6)
            break;
        if (!stats.is_open())
        {
            engine.step();
            continue;
        }
        auto t0 = std::chrono::steady_clock::now();
        engine.step();
        stepUs.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        if (engine.now() >= nextStats - 1e-6)
        {
            writeStats();
            nextStats += 1000;
        }
    }
    if (stats.is_open())
    {
        std::sort(allUs.begin(), allUs.end());
        auto at = [&](double q)
        { return allUs.empty() ? 0.0 : allUs[static_cast<size_t>(q * (allUs.size() - 1))]; };
        nlohmann::ordered_json j;
        j["summary"] = true;
        j["steps"] = allUs.size();
        j["stepMedianUs"] = std::round(at(0.5) * 10) / 10;
        j["stepP99Us"] = std::round(at(0.99) * 10) / 10;
        j["stepP999Us"] = std::round(at(0.999) * 10) / 10;
        j["stepMaxUs"] = std::round(at(1.0) * 10) / 10;
        stats << j.dump() << "\n";
    }
    return 0;
}
