// The online scenes' costs, headless at 480 × 854 with the software renderer:
//   - entering the country list: from the change of scene (create, enter: 197 flags and names) to the
//     first drawn frame, with a fresh renderer each time (every flag decoded and uploaded);
//   - the leaderboard: the step that delivers a 20-row reply and builds the whole screen from it;
//   - the country list while a finger drags it: a logic step, and a drawn frame.

#include "app/app.h"
#include "app/scenes.h"
#include "platform/backends/video/renderer.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <benchmark/benchmark.h>
#include <httplib.h>

namespace
{
using namespace mh;

/// A whole app on a headless engine, with a signed-in player and a fresh data folder.
struct BenchApp
{
    explicit BenchApp(bool online = false)
    {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        EngineOptions eo;
        eo.headless = true;
        eo.pixelWidth = 480;
        eo.pixelHeight = 854;
        eo.resourceDir = MIRRORHOP_ASSETS_DIR;
        eo.audio = false;
        engine = std::make_unique<Engine>(eo);
        std::string error;
        engine->init(error);
        dir = std::filesystem::temp_directory_path() / ("mh-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        AppOptions ao;
        ao.resourceDir = MIRRORHOP_ASSETS_DIR;
        ao.documentsDir = dir.string();
        ao.tempDir = dir.string();
        ao.fixedSeed = true;
        engine->http().setOnline(online);
        app = std::make_unique<App>(*engine, ao);
        app->startUp(error);
        registerMenuScenes(*app);
        registerOnlineScenes(*app);
        app->me.id = "90000000000001";
        app->me.username = "Me";
    }
    ~BenchApp()
    {
        app.reset();
        engine.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    std::unique_ptr<Engine> engine;
    std::unique_ptr<App> app;
    std::filesystem::path dir;
};

/// From the change of scene to the first drawn frame; `showing` goes on to the next frame, the first on
/// which the sliding list shows, when every flag is decoded and uploaded.
void enterCountryList(benchmark::State& state, bool showing)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        {
            BenchApp b;
            b.engine->step();
            state.ResumeTiming();
            b.app->engine.scenes().gotoScene(SCENE_CHOOSE_COUNTRY);
            for (int frame = 0; frame < (showing ? 2 : 1); ++frame)
            {
                b.engine->step();
                b.engine->render(false);
            }
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
}
void BM_EnterCountryList(benchmark::State& state)
{
    enterCountryList(state, false);
}
void BM_EnterCountryListToFirstFrameShowingIt(benchmark::State& state)
{
    enterCountryList(state, true);
}
BENCHMARK(BM_EnterCountryListToFirstFrameShowingIt)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_EnterCountryList)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

/// A leaderboard server stand-in on loopback that answers every query with 20 rows.
class TwentyRows
{
public:
    TwentyRows()
    {
        std::string rows = "[";
        for (int i = 1; i <= 20; ++i)
            rows += (i > 1 ? "," : "") + std::string("[") + std::to_string(i) + ",\"player" +
                    std::to_string(i) + "\"," + std::to_string(10000 - i * 10) + ",\"" +
                    (i == 12 ? "90000000000001" : "0") + "\",null," + std::to_string(i * 7 % 197) + "]";
        rows += "]";
        server_.Post(".*", [rows](const httplib::Request&, httplib::Response& res)
                     { res.set_content(rows, "text/plain"); });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~TwentyRows()
    {
        server_.stop();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

void BM_LeaderboardReplyToScreen(benchmark::State& state)
{
    TwentyRows server;
    BenchApp b(true);
    b.app->settings.set("LEADERBOARD_SERVER_URL", server.url());
    bool built = false;
    b.engine->trace().sink = [&](const std::string& line)
    {
        if (line.find("\"ev\":\"leaderboard\"") != std::string::npos)
            built = true;
    };
    for (auto _ : state)
    {
        state.PauseTiming();
        b.app->leaderBoardType = 1;
        b.app->engine.scenes().gotoScene(SCENE_LEADERBOARD);
        built = false;
        // Until the reply is in: only the step that delivers it and builds the screen is timed.
        double spent = 0;
        for (int i = 0; i < 2000 && !built; ++i)
        {
            auto t0 = std::chrono::steady_clock::now();
            b.engine->step();
            auto t1 = std::chrono::steady_clock::now();
            if (built)
                spent = std::chrono::duration<double>(t1 - t0).count();
            else
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (!built)
            state.SkipWithError("no leaderboard was built");
        state.SetIterationTime(spent);
        b.app->engine.scenes().gotoScene(SCENE_MAIN_MENU);
        b.engine->step();
        b.engine->step();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LeaderboardReplyToScreen)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

/// The country list in place, a finger dragging it up and down: one step or one drawn frame each.
void scrollCountryList(benchmark::State& state, bool draw)
{
    BenchApp b;
    b.engine->step();
    b.app->engine.scenes().gotoScene(SCENE_CHOOSE_COUNTRY);
    for (int i = 0; i < 90; ++i)
        b.engine->step();
    b.engine->touch(1, TouchEvent::Phase::Began, 300, 500);
    int n = 0;
    for (auto _ : state)
    {
        // Down and up by 300 units over 60 steps, so the list keeps moving and stays within its ends.
        float y = 500 + 300 * static_cast<float>(std::abs((n++ % 120) - 60)) / 60 - 150;
        b.engine->touch(1, TouchEvent::Phase::Moved, 300, y);
        if (draw)
            b.engine->render(false);
        else
            b.engine->step();
    }
    b.engine->touch(1, TouchEvent::Phase::Ended, 300, 500);
}
void BM_CountryListScrollStep(benchmark::State& state)
{
    scrollCountryList(state, false);
}
void BM_CountryListScrollDraw(benchmark::State& state)
{
    scrollCountryList(state, true);
}
BENCHMARK(BM_CountryListScrollStep)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_CountryListScrollDraw)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
