/*
 * Checks how the game gets from launch to the main menu, and that scripted runs repeat exactly and
 * refuse bad input. Some tests build the app inside the test process on a headless engine and read
 * its fields directly; the others start the whole program and judge its trace, exit status and
 * stderr. A data folder passed from one run to the next carries the stored settings between them.
 * An app built by hand must have startUp succeed before its settings or database are used.
 */
#include "app/options.h"
#include "fixtures/game_run.h"
#include "fixtures/headless_app.h"
#include "fixtures/loopback_server.h"
#include "platform/engine/engine.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

using namespace mh;
using mh::test::GameRun;
using mh::test::GameRunOptions;
using mh::test::runGame;
using mh::test::TempDir;

// No system event is sent here, so these values come from start-up itself and not from the Start
// event.
TEST(StartUp, FirstRunReadsTheSeedValues)
{
    mh::test::HeadlessApp h;
    EXPECT_EQ(h.app().info, (InfoArray{0, 1, 0, 1, 1, 0, 0, 1, 0, 0, 0, 0}));
    EXPECT_TRUE(std::filesystem::exists(h.dataDir() + "/MH.db"));
    EXPECT_EQ(h.app().storeID, STORE_GOOGLE_PLAY);
    EXPECT_EQ(h.app().Global.bannerHeight, 80);
    EXPECT_EQ(h.app().bonusTarget, 50);
}

// The script does nothing but quit, so all that is traced comes from the start. Music is expected
// because the seed has it on; the test with music off is the counterpart.
TEST(StartUp, StartEventTracesTheCanvasAndAsksForTheMainMenu)
{
    GameRun run = runGame({.script = "100 quit\n"});
    ASSERT_EQ(run.status, 0) << run.stderrText;
    auto start = run.first("start");
    ASSERT_FALSE(start.is_null());
    EXPECT_EQ(start["width"], 480);
    EXPECT_EQ(start["height"], 854);
    EXPECT_EQ(start["device"], "android");
    EXPECT_FALSE(run.first("scene", {{"name", "mainMenu"}}).is_null());
    EXPECT_FALSE(run.first("music", {{"on", true}}).is_null());
}

// The loopback server answers during both halves, so the engine's online switch is what makes the
// difference.
TEST(StartUp, OfflineProbeLeavesAnalyticsOffAndOnlineResumeTurnsItOn)
{
    mh::test::LoopbackServer probe;
    probe.server().Get("/", [](const httplib::Request&, httplib::Response& res)
                       { res.set_content("hi", "text/plain"); });
    probe.start();
    mh::test::HeadlessApp h;
    App& app = h.app();
    // Set before Start is sent, so the probe goes to the loopback server.
    app.settings.set("NET_PROBE_URL", probe.url("/"));
    h.engine().http().setBlocking(true);
    app.onSystemEvent(SystemEvent::Start);
    h.stepMs(50);
    EXPECT_FALSE(app.Global.isNetAvailable);
    EXPECT_FALSE(app.analytics.isInitialized());
    // Kept to show that Resume probes again without changing the scene.
    std::string before = h.engine().scenes().currentName();

    h.engine().http().setOnline(true);
    app.onSystemEvent(SystemEvent::Resume);
    h.stepMs(50);
    EXPECT_TRUE(app.Global.isNetAvailable);
    EXPECT_TRUE(app.analytics.isInitialized());
    EXPECT_EQ(h.engine().scenes().currentName(), before);
}

// If the exception left touch(), the test would fail there; instead its text has to turn up in
// strError after a newline. The later steps show that the engine still runs.
TEST(StartUp, ErrorInATouchHandlerIsCollectedAndTheGameGoesOn)
{
    mh::test::HeadlessApp h;
    auto r = std::make_unique<Rect>(100, 100);
    r->x = 50;
    r->y = 50;
    r->touch = [](const TouchEvent&) -> bool { throw std::runtime_error("boom"); };
    // The layer owns the rect from here on, and r is empty.
    h.engine().sceneLayer().insert(std::move(r));
    h.engine().touch(1, TouchEvent::Phase::Began, 50, 50);
    EXPECT_EQ(h.app().strError, "\nboom");
    h.stepMs(20);
}

TEST(StartUp, MusicOffPlaysNoMusicButStillEntersTheMenu)
{
    TempDir data;
    // This run is only there to create the store that the next block edits.
    runGame({.script = "0 quit\n", .dataDir = data.path()});
    // Switch the music off in the stored settings, as the menu's button would.
    {
        // The block ends the app and its engine before the second program opens the same store.
        mh::test::HeadlessEngine e;
        App app(e.engine(), {.resourceDir = MIRRORHOP_ASSETS_DIR, .documentsDir = data.path()});
        std::string error;
        ASSERT_TRUE(app.startUp(error));
        app.info[INFO_MUSIC_ON] = 0;
        EXPECT_EQ(app.db.updateInfo(app.info), 1);
    }
    GameRun run = runGame({.script = "100 quit\n", .dataDir = data.path()});
    EXPECT_TRUE(run.first("music").is_null());
    EXPECT_FALSE(run.first("scene", {{"name", "mainMenu"}}).is_null());
}

TEST(Harness, SameSeedAndScriptGiveTheSameTraceAndPictures)
{
    // One folder per run, or the second run would overwrite the pictures of the first.
    TempDir shotsA, shotsB;
    std::string script = "0 shot a\n900 tap left\n1500 shot b\n2000 quit\n";
    GameRun a = runGame({.script = script, .extraArgs = {"--shots", shotsA.path()}, .seed = 7});
    GameRun b = runGame({.script = script, .extraArgs = {"--shots", shotsB.path()}, .seed = 7});
    ASSERT_EQ(a.status, 0) << a.stderrText;
    // The loop indexes both lists by the length of a, so unequal lengths have to stop the test
    // first.
    ASSERT_EQ(a.events.size(), b.events.size());
    for (size_t i = 0; i < a.events.size(); ++i)
        EXPECT_EQ(a.events[i], b.events[i]);
    for (const char* png : {"/a.png", "/b.png"})
    {
        std::ifstream fa(shotsA.path() + png, std::ios::binary), fb(shotsB.path() + png, std::ios::binary);
        std::string da((std::istreambuf_iterator<char>(fa)), {}),
            db((std::istreambuf_iterator<char>(fb)), {});
        // Two missing files would both read as empty and compare equal.
        EXPECT_FALSE(da.empty());
        EXPECT_EQ(da, db) << png;
    }
}

TEST(Harness, BadScriptsAndOptionsExitWithStatusTwoAndTheReason)
{
    // Script faults are reported with their line, option faults with the option. The press of a
    // picture that isn't there is well-formed and is still refused with status 2.
    struct Case
    {
        std::string script;
        std::vector<std::string> args;
        std::string reason;
    } cases[] = {
        {"10 jump 1 2\n", {}, "script.txt:1: unknown command \"jump\""},
        {"10 tap\n", {}, "script.txt:1: tap needs X Y, left or right"},
        {"# fine\n20 quit\n10 quit\n", {}, "script.txt:3: times must not go backwards"},
        {"10 press images/icons/nothing.png\n", {}, "script.txt:1: nothing visible is named"},
        {"", {"--fps", "0"}, "--fps"},
        {"", {"--device", "nokia"}, "--device"},
        {"", {"--bogus"}, "unknown option"},
    };
    for (const Case& c : cases)
    {
        GameRun run = runGame({.script = c.script, .extraArgs = c.args});
        EXPECT_EQ(run.status, 2) << c.reason;
        EXPECT_NE(run.stderrText.find(c.reason), std::string::npos) << run.stderrText;
    }
}

TEST(StartUp, AppleDevicesUseTheAppleStoreAndThePaidEditionShowsNoAds)
{
    TempDir data;
    mh::test::HeadlessEngine e;
    App app(e.engine(), {.resourceDir = MIRRORHOP_ASSETS_DIR,
                         .documentsDir = data.path(),
                         .fullGame = true,
                         .device = DevicePlatform::Apple});
    std::vector<std::string> lines;
    // Set before startUp, so that an ads event traced during start-up would be caught too.
    e.engine().trace().sink = [&](const std::string& l) { lines.push_back(l); };
    std::string error;
    ASSERT_TRUE(app.startUp(error));
    EXPECT_EQ(app.storeID, STORE_APPLE);
    EXPECT_EQ(app.info[INFO_REMOVE_ADS], 1);
    for (const auto& l : lines)
        EXPECT_EQ(l.find("\"ads\""), std::string::npos) << l;
}

// The resource folder is empty. The engine has to come up without it, which leaves the app's own
// start-up to fail and name the font.
TEST(StartUp, AMissingFontStopsStartUpNamingTheFile)
{
    TempDir resources, data;
    EngineOptions o = mh::test::headlessOptions();
    o.resourceDir = resources.path();
    Engine engine(o);
    std::string error;
    ASSERT_TRUE(engine.init(error)) << error;
    App app(engine, {.resourceDir = resources.path(), .documentsDir = data.path()});
    EXPECT_FALSE(app.startUp(error));
    EXPECT_NE(error.find(FONT7), std::string::npos) << error;
}

// There is no script to quit, so until ends both runs at 40000 ms. The checks for a game scene and
// spawns matter because two bots stuck in the menu would also give equal traces.
TEST(Harness, AutoplayedRunsWithOneSeedAreIdentical)
{
    GameRunOptions o{.extraArgs = {"--autoplay"}, .seed = 11, .until = 40000};
    GameRun a = runGame(o), b = runGame(o);
    ASSERT_EQ(a.status, 0) << a.stderrText;
    EXPECT_FALSE(a.first("scene", {{"name", "game"}}).is_null()) << "the bot reached a run";
    EXPECT_FALSE(a.named("spawn").empty());
    EXPECT_EQ(a.events, b.events);
}
