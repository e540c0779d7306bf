// The game scene through its trace: an app in a temporary folder, headless, entering the game scene
// directly; touches and keys as a player gives them.

#include "app/app.h"
#include "app/scenes.h"
#include "fixtures/game_run.h"
#include "fixtures/headless_engine.h"
#include "game/character.h"
#include "game/patterns.h"
#include "game/scenes.h"
#include "platform/harness/harness.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace mh::test
{
namespace
{

using nlohmann::json;

// A whole app on a headless engine, moved on only by explicit steps. Trace lines are collected in
// events, and created marks the start of the current run; the tests give their times relative to
// it. Call startGame before anything that needs the characters or measures time.
class GameWorld
{
public:
    // At the default 1000 fps a step is 1 ms, so times can be checked to the millisecond. Long
    // tests pass a lower rate to need fewer steps: at 100 fps a step is 10 ms.
    explicit GameWorld(int fps = 1000, uint64_t seed = 1)
    {
        EngineOptions o = headlessOptions();
        o.fps = fps;
        engine_ = std::make_unique<Engine>(o);
        std::string error;
        EXPECT_TRUE(engine_->init(error)) << error;
        // Set before the app is built, so its start-up is recorded as well. The lambda holds this,
        // so the world must stay at its address.
        engine_->trace().sink = [this](const std::string& line) { events.push_back(json::parse(line)); };
        AppOptions ao;
        ao.resourceDir = MIRRORHOP_ASSETS_DIR;
        ao.documentsDir = dir_.path();
        ao.tempDir = dir_.path();
        ao.fixedSeed = true;
        ao.seed = seed;
        app_ = std::make_unique<App>(*engine_, ao);
        EXPECT_TRUE(app_->startUp(error)) << error;
        // The scenes have to be registered before startGame asks for one. The others are needed
        // too, as a finished run moves on to the result scene.
        registerGameScenes(*app_);
        registerMenuScenes(*app_);
        registerOnlineScenes(*app_);
        registerSocialModules(*app_);
    }

    Engine& engine() { return *engine_; }
    App& app() { return *app_; }

    /// Enters the game scene now; returns the time of its create phase.
    double startGame()
    {
        // The change takes effect in the step that follows, so the time is read after it. A second
        // call moves created forward, which hides the earlier run's events from named() without
        // deleting them.
        engine_->scenes().gotoScene(SCENE_GAME);
        engine_->step();
        created = engine_->now();
        return created;
    }
    /// Steps until ms after the game scene's create phase.
    void runTo(double msAfterCreate)
    {
        // Stops at the first frame at or after the target, and does nothing if that has passed.
        // The small tolerance keeps rounding in the summed frame times from costing an extra
        // frame. Don't call it while the engine is suspended: now() stands still then and the loop
        // would not end.
        while (engine_->now() < created + msAfterCreate - 1e-6)
            engine_->step();
    }
    void tap(float x, float y)
    {
        // Every tap is a new finger, so two taps without a step between them stay two separate
        // touches.
        int id = finger_++;
        engine_->touch(id, TouchEvent::Phase::Began, x, y);
        engine_->touch(id, TouchEvent::Phase::Ended, x, y);
    }
    // A quarter and three quarters of the width are the middles of the two halves: 120 and 360 on
    // a canvas 480 wide.
    void tapLeft() { tap(engine_->canvas().width * 0.25f, engine_->canvas().height / 2); }
    void tapRight() { tap(engine_->canvas().width * 0.75f, engine_->canvas().height / 2); }
    void back()
    {
        engine_->key("down", "back");
        engine_->key("up", "back");
    }
    /// A player whom nothing touches: the characters' bodies meet nothing (mask 0).
    void untouchable() { setMask(0, 0); }
    /// The characters catch every pickup of their side (a wide body that meets only pickups).
    void starCatchers() { setMask(FILTER_PICKUP.categoryBits, 200); }

    /// Events named ev after the current game scene's create, optionally matching fields.
    std::vector<json> named(const std::string& ev, const json& match = json::object()) const
    {
        std::vector<json> out;
        for (const auto& e : events)
        {
            // Events from before created belong to start-up or an earlier run. One traced at
            // exactly created is kept.
            if (e["ev"] != ev || e["t"].get<double>() < created)
                continue;
            bool all = true;
            // contains has to come first, because reading a missing key of a const json is
            // undefined.
            for (auto it = match.begin(); it != match.end(); ++it)
                all = all && e.contains(it.key()) && e[it.key()] == it.value();
            if (all)
                out.push_back(e);
        }
        return out;
    }
    // Milliseconds since the current run's create phase; negative for events before it.
    double rel(const json& e) const { return e["t"].get<double>() - created; }

    std::vector<json> events;
    double created = 0;

private:
    void setMask(uint16_t mask, float radius)
    {
        // The characters are looked up on the stage, so the game scene must have been entered, and
        // a new run needs a new call. If one is missing, ASSERT leaves only this function and the
        // test goes on with a failure recorded.
        for (const char* name : {"pim", "tuk"})
        {
            DisplayObject* g = findTopMost(engine_->stage(), name);
            ASSERT_NE(g, nullptr);
            BodySpec b;
            b.shape = BodySpec::Shape::Circle;
            // A radius of 0 selects 25.
            b.radius = radius > 0 ? radius : 25;
            b.categoryBits = FILTER_CHARACTER.categoryBits;
            b.maskBits = mask;
            engine_->physics().addBody(*g, b);
        }
    }

    // Members are destroyed in reverse order: the app first, then the engine it refers to, and the
    // folder last.
    TempDir dir_;
    std::unique_ptr<Engine> engine_;
    std::unique_ptr<App> app_;
    int finger_ = 100;
};

// The tap at 1749 is given until 1800 to show an effect, so a tap that was merely delayed would be
// noticed too. The tap at 1800 then shows that input does work.
TEST(GameScene, TapInTheFirst1750msDoesNothing)
{
    GameWorld w;
    w.startGame();
    w.runTo(1000);
    w.tapLeft();
    w.tapRight();
    w.runTo(1749);
    w.tapLeft();
    w.runTo(1800);
    EXPECT_TRUE(w.named("char", {{"state", STATE_RISING}}).empty());
    w.tapLeft();
    w.runTo(1801);
    EXPECT_EQ(w.named("char", {{"side", SIDE_LEFT}, {"state", STATE_RISING}}).size(), 1u);
}

// No step separates the two taps, so both jumps must carry the same time.
TEST(GameScene, BothHalvesJumpAtOnce)
{
    GameWorld w;
    w.startGame();
    w.runTo(2000);
    w.tapLeft();
    w.tapRight();
    w.runTo(2001);
    auto left = w.named("char", {{"side", SIDE_LEFT}, {"state", STATE_RISING}});
    auto right = w.named("char", {{"side", SIDE_RIGHT}, {"state", STATE_RISING}});
    ASSERT_EQ(left.size(), 1u);
    ASSERT_EQ(right.size(), 1u);
    EXPECT_EQ(left[0]["t"], right[0]["t"]);
}

TEST(GameScene, CharTraceKeepsItsKeyOrder)
{
    GameWorld w;
    w.startGame();
    w.runTo(2000);
    w.tapLeft();
    w.runTo(2001);
    // nlohmann::json sorts keys; the raw line keeps the written order.
    std::string raw;
    // This replaces the world's own sink, so events no longer grows. The line is there as soon as
    // the tap returns, without a step.
    w.engine().trace().sink = [&](const std::string& l) { raw = l; };
    w.tapRight();
    EXPECT_EQ(raw.substr(raw.find("\"ev\"")), "\"ev\":\"char\",\"side\":1,\"state\":2}");
}

// The high jump starts with the second tap at 2100 and turns at 2540, 540 ms after the first tap.
// A normal jump turns after 490 ms.
TEST(GameScene, SecondTapAfter100msGivesAHighJumpWhoseTopComes540msAfterTheFirstTap)
{
    GameWorld w;
    w.startGame();
    // Without this a square could hit the character and disturb the jump being timed.
    w.untouchable();
    w.runTo(2000);
    w.tapLeft();
    w.runTo(2100);
    w.tapLeft();
    w.runTo(3500);
    auto high = w.named("char", {{"side", SIDE_LEFT}, {"state", STATE_HIGH}});
    ASSERT_EQ(high.size(), 1u);
    EXPECT_DOUBLE_EQ(w.rel(high[0]), 2100);
    auto falling = w.named("char", {{"side", SIDE_LEFT}, {"state", STATE_FALLING}});
    ASSERT_EQ(falling.size(), 1u);
    EXPECT_NEAR(w.rel(falling[0]), 2540, 1);
}

// The second tap comes too late to count. The jump's unit u is 70 ms here: the top is at 7 x 70 =
// 490 ms and the landing at 12 x 70 = 840 ms after the tap at 2000.
TEST(GameScene, SecondTapAt345msIsIgnoredAndTheNormalJumpGoesOn)
{
    GameWorld w;
    w.startGame();
    w.untouchable();
    w.runTo(2000);
    w.tapLeft();
    w.runTo(2345);
    w.tapLeft();
    w.runTo(3500);
    EXPECT_TRUE(w.named("char", {{"state", STATE_HIGH}}).empty());
    auto falling = w.named("char", {{"side", SIDE_LEFT}, {"state", STATE_FALLING}});
    ASSERT_EQ(falling.size(), 1u);
    EXPECT_NEAR(w.rel(falling[0]), 2490, 1); // 7u at speed 100
    auto ground = w.named("char", {{"side", SIDE_LEFT}, {"state", STATE_GROUND}});
    ASSERT_EQ(ground.size(), 1u);
    EXPECT_NEAR(w.rel(ground[0]), 2840, 1); // 12u
}

// Between them the two keys must raise each character exactly once, so the key releases must add
// no jump of their own.
TEST(GameScene, KeysTapTheirHalves)
{
    GameWorld w;
    w.startGame();
    w.untouchable();
    w.runTo(2000);
    w.engine().key("down", "Left");
    w.engine().key("up", "Left");
    w.engine().key("down", "L");
    w.engine().key("up", "L");
    w.runTo(2001);
    EXPECT_EQ(w.named("char", {{"side", SIDE_LEFT}, {"state", STATE_RISING}}).size(), 1u);
    EXPECT_EQ(w.named("char", {{"side", SIDE_RIGHT}, {"state", STATE_RISING}}).size(), 1u);
}

TEST(GameScene, TheFirstPatternsArePattern1)
{
    GameWorld w;
    w.startGame();
    w.untouchable();
    w.runTo(12000);
    auto spawns = w.named("spawn");
    ASSERT_GE(spawns.size(), 4u);
    // Spawns while gameTime is 1 or 2 come before the third tick (1750 + 2000 ms).
    int early = 0;
    // The first tick is at 1750 and the third at 3750, so only spawns before that are held to
    // pattern 1. Later ones may differ.
    for (const auto& s : spawns)
        if (w.rel(s) < 3750)
        {
            ++early;
            EXPECT_EQ(s["pattern"], 1);
            EXPECT_EQ(s["cells"], json::array({1, 0, 0}));
        }
    EXPECT_EQ(early, 2);
}

// Tick n comes at 1750 + (n - 1) x 1000 ms, which puts the 12th at 12750. If each tick passed its
// lateness on to the next, the error at 60 fps could grow to 11 x 16.7 = 183 ms, far beyond the
// tolerance of about 18.
TEST(GameScene, TheFirstLevelChangeComesAtThe12thTick)
{
    // At the shipped 60 fps the ticks keep exact time too: each is at most a frame late, never more.
    for (int fps : {1000, 60})
    {
        SCOPED_TRACE(std::to_string(fps) + " fps");
        GameWorld w(fps);
        w.startGame();
        w.untouchable();
        w.runTo(15000);
        auto levels = w.named("level");
        ASSERT_EQ(levels.size(), 1u);
        // Comparing the whole text also catches an added field. The time is copied from the event
        // itself, since it is checked separately below.
        EXPECT_EQ(
            levels[0].dump(),
            json({{"t", levels[0]["t"]}, {"ev", "level"}, {"n", 2}, {"speed", 97}, {"changeSide", false}})
                .dump());
        // The 12th tick is at 1750 + 11000 ms; the banner shows level 2 1500 ms later.
        double frame = 1000.0 / fps;
        EXPECT_NEAR(w.rel(levels[0]), 12750 + 1500, frame + 1);
        auto tick12 = w.named("counters", {{"time", 12}});
        ASSERT_FALSE(tick12.empty());
        EXPECT_NEAR(w.rel(tick12[0]), 12750, frame + 1);
    }
}

TEST(GameScene, ASuspendedRunStandsStillAndResumesWhereItStood)
{
    GameWorld w(60);
    w.startGame();
    w.runTo(7000);
    // Counted before the suspend, so the suspend event is the one addition allowed.
    size_t before = w.events.size();
    double now = w.engine().now();
    w.engine().systemEvent(SystemEvent::Suspend);
    for (int i = 0; i < 60 * 120; ++i) // two minutes in the background
        w.engine().step();
    // Only the suspend itself is traced: no tick, spawn, hit or result while away.
    ASSERT_EQ(w.events.size(), before + 1);
    EXPECT_EQ(w.events.back()["event"], "applicationSuspend");
    // The game clock stands still although 7200 steps were made.
    EXPECT_EQ(w.engine().now(), now);
    EXPECT_EQ(w.app().engine.scenes().currentName(), SCENE_GAME);

    w.engine().systemEvent(SystemEvent::Resume);
    size_t ticksBefore = w.named("counters").size();
    // Measured in uptime, as the test asks how long the player waits. Ticks are 1000 ms apart, so
    // the next one is due within that plus one frame of about 17 ms.
    double resumedAt = w.engine().uptime();
    while (w.named("counters").size() == ticksBefore)
        w.engine().step();
    // The next tick comes when the clock, not the wall, reaches it.
    EXPECT_LE(w.engine().uptime() - resumedAt, 1000 + 17);
    EXPECT_EQ(w.app().engine.scenes().currentName(), SCENE_GAME);
}

// A mirrored field has scale -1 and its origin at the right edge, so a local x is seen at width -
// x. On a canvas 480 wide, a tap at 360 falls on local 120, which is the left character's half.
TEST(GameScene, Level5MirrorsTheFieldLevel11MirrorsItBackAndMirroredTapsLandOnTheirCharacter)
{
    GameWorld w(100);
    w.startGame();
    w.untouchable();
    DisplayObject* field = findTopMost(w.engine().stage(), "playField");
    ASSERT_NE(field, nullptr);
    while (w.named("level", {{"n", 5}}).empty())
        w.engine().step();
    double level5 = w.rel(w.named("level", {{"n", 5}})[0]);
    auto mirror = w.named("mirror");
    ASSERT_EQ(mirror.size(), 1u);
    EXPECT_EQ(mirror[0]["on"], true);
    EXPECT_EQ(w.rel(mirror[0]), level5);
    // The flip is traced at once but takes time to play; it has to be over before the scale and
    // position are compared.
    w.runTo(level5 + 900);
    EXPECT_FLOAT_EQ(field->xScale, -1);
    EXPECT_FLOAT_EQ(field->x, w.engine().canvas().width);
    DisplayObject* time = nullptr;
    // The clock text has no name to look for here, so it is found by its prefix.
    forEachObject(w.engine().stage(),
                  [&](DisplayObject& o)
                  {
                      if (o.type() == ObjectType::Text &&
                          static_cast<Text&>(o).text().rfind("TIME: ", 0) == 0)
                          time = &o;
                  });
    ASSERT_NE(time, nullptr);
    EXPECT_FLOAT_EQ(time->worldTransform().apply({0, 0}).x, 15); // the HUD does not move

    // Wait for both characters to stand, then tap the right half of the screen: Pim jumps.
    w.runTo(level5 + 3000);
    // Counting before and after the tap keeps the check independent of any earlier jump.
    size_t before = w.named("char", {{"side", SIDE_LEFT}, {"state", STATE_RISING}}).size();
    w.tapRight();
    w.runTo(level5 + 3010);
    EXPECT_EQ(w.named("char", {{"side", SIDE_LEFT}, {"state", STATE_RISING}}).size(), before + 1);

    while (w.named("level", {{"n", 11}}).empty())
        w.engine().step();
    mirror = w.named("mirror");
    ASSERT_EQ(mirror.size(), 2u);
    EXPECT_EQ(mirror[1]["on"], false);
    // Levels 5 and 11 alone change sides. at(0) throws if a level was never announced.
    for (int n = 2; n <= 11; ++n)
        EXPECT_EQ(w.named("level", {{"n", n}}).at(0)["changeSide"], n == 5 || n == 11) << n;
    w.runTo(w.rel(mirror[1]) + 900);
    EXPECT_FLOAT_EQ(field->xScale, 1);
    EXPECT_FLOAT_EQ(field->x, 0);
}

TEST(GameScene, BackKeyAfter37SecondsGivesTime370AndTheResultAtOnce)
{
    GameWorld w;
    w.startGame();
    w.untouchable();
    // The 37th tick is at 1750 + 36000 ms. The extra 100 ms puts the key clearly after it and well
    // before the 38th, so the weighted time is 37 x 10 = 370.
    w.runTo(1750 + 36000 + 100);
    w.back();
    w.engine().step();
    auto over = w.named("run-over");
    ASSERT_EQ(over.size(), 1u);
    EXPECT_EQ(over[0]["time"], 370);
    EXPECT_EQ(w.app().gameTime, 370);
    auto result = w.named("scene", {{"name", SCENE_DECLARE_RESULT}});
    ASSERT_EQ(result.size(), 1u);
    // Leaving by the back key skips the 1600 ms wait that follows a loss.
    EXPECT_NEAR(w.rel(result[0]), w.rel(over[0]), 1);
}

// The counters are traced as plain counts and the run's end with weights: 3 for a square, 5 for a
// star, 10 for a tick. The last counters event is therefore what the final numbers are compared
// with.
TEST(GameScene, ALossWeightsTheCountersOnceAndTheResultComes1600msLater)
{
    GameWorld w;
    w.startGame();
    // Nobody taps: the ground squares hit until a character has no life left.
    while (w.named("run-over").empty() && w.engine().now() < w.created + 120000)
        w.engine().step();
    auto over = w.named("run-over");
    ASSERT_EQ(over.size(), 1u);
    auto hits = w.named("hit", {{"recovering", false}});
    // A character starts with three lives, so losing them takes at least three hits outside
    // recovery.
    ASSERT_GE(hits.size(), 3u);
    EXPECT_EQ(hits.back()["lives"], 0);
    auto counters = w.named("counters");
    ASSERT_FALSE(counters.empty());
    const json& last = counters.back();
    EXPECT_EQ(over[0]["squares"], last["squares"].get<int>() * 3);
    EXPECT_EQ(over[0]["stars"], last["stars"].get<int>() * 5);
    EXPECT_EQ(over[0]["time"], last["time"].get<int>() * 10);
    // The run goes on 900 ms past the result scene, long enough for a second run-over or a late
    // tick to be seen. Either could weight the counters again.
    w.runTo(w.rel(over[0]) + 2500);
    EXPECT_EQ(w.named("run-over").size(), 1u);
    EXPECT_EQ(w.named("counters").size(), counters.size());
    auto result = w.named("scene", {{"name", SCENE_DECLARE_RESULT}});
    ASSERT_EQ(result.size(), 1u);
    EXPECT_NEAR(w.rel(result[0]), w.rel(over[0]) + 1600, 1);
    EXPECT_EQ(w.app().gameTime, over[0]["time"]);
    // Both characters are dead.
    EXPECT_EQ(w.named("char", {{"state", STATE_DEAD}}).size(), 2u);
}

// Either side may be hit first, so the side is read from the event and the expectations follow it.
// The other side must keep its three lives.
TEST(GameScene, AHitGivesARecoveryOf1500msAndTheLifeMarkersFollow)
{
    GameWorld w;
    w.startGame();
    while (w.named("hit").empty())
        w.engine().step();
    auto hit = w.named("hit").at(0);
    EXPECT_EQ(hit["lives"], 2);
    EXPECT_EQ(hit["recovering"], false);
    int side = hit["side"];
    auto lives = w.named("lives").at(0);
    EXPECT_EQ(lives[side == SIDE_LEFT ? "left" : "right"], 2);
    EXPECT_EQ(lives[side == SIDE_LEFT ? "right" : "left"], 3);
    w.runTo(w.rel(hit) + 600);
    // Marker 3 of that side is off, marker 2 on.
    int off = 0, on = 0;
    forEachObject(w.engine().stage(),
                  [&](DisplayObject& o)
                  {
                      // Both sides use the same marker name, so the side field tells them apart.
                      if (o.name != "lifeMarker" || static_cast<int>(o.fields.at("side")) != side)
                          return;
                      if (o.alpha < 0.5f)
                          ++off;
                      else
                          ++on;
                  });
    // Each side has five markers. With two lives left two are lit, and the three dark ones include
    // the one just lost.
    EXPECT_EQ(on, 2);
    EXPECT_EQ(off, 3);
    // A character in recovery is a sensor: a square touching it costs nothing until 1500 ms have passed.
    for (const auto& h : w.named("hit"))
    {
        if (h["side"] == side && w.rel(h) > w.rel(hit) && w.rel(h) < w.rel(hit) + 1500)
        {
            EXPECT_EQ(h["recovering"], true);
        }
    }
}

TEST(GameScene, BonusTimeTurnsEveryCellIntoAStar)
{
    GameWorld w(100);
    w.startGame();
    // Wide bodies that meet nothing but pickups collect enough stars for bonus time without any
    // taps, and squares can't end the run before that.
    w.starCatchers();
    // The time limit ends the loop if bonus time never comes; the size check below then fails.
    while (w.named("bonus", {{"on", true}}).empty() && w.engine().now() < w.created + 600000)
        w.engine().step();
    auto on = w.named("bonus", {{"on", true}});
    ASSERT_EQ(on.size(), 1u);
    // Bonus time lasts 24500 ms, so 25000 is enough to see it end. The tolerance of 20 ms below is
    // two frames at 100 fps.
    w.runTo(w.rel(on[0]) + 25000);
    auto off = w.named("bonus", {{"on", false}});
    ASSERT_EQ(off.size(), 1u);
    EXPECT_NEAR(w.rel(off[0]) - w.rel(on[0]), 24500, 20);
    int inBonus = 0;
    // Spawns traced at the very moment of a switch are left out, since they could belong to either
    // side of it.
    for (const auto& s : w.named("spawn"))
        if (w.rel(s) > w.rel(on[0]) && w.rel(s) < w.rel(off[0]))
        {
            ++inBonus;
            EXPECT_EQ(s["cells"], json::array({2, 2, 2}));
        }
    EXPECT_GT(inBonus, 0);
    // The clock stands still during bonus time.
    auto times = w.named("counters");
    int before = 0, during = 0;
    for (const auto& c : times)
    {
        // before ends up as the last clock value up to the start of bonus time, and during as the
        // highest one inside it. They are equal only if no tick was counted.
        if (w.rel(c) <= w.rel(on[0]))
            before = c["time"];
        else if (w.rel(c) < w.rel(off[0]))
            during = std::max(during, c["time"].get<int>());
    }
    EXPECT_EQ(during, before);
}

// The first run goes to 20000 ms, past the level change at about 14250, so there is something to
// reset.
TEST(GameScene, ARunAfterAnotherStartsFromLevel1WithFreshCounters)
{
    GameWorld w;
    w.startGame();
    w.untouchable();
    w.runTo(20000);
    ASSERT_FALSE(w.named("level", {{"n", 2}}).empty());
    w.back();
    w.runTo(21000);
    // This moves created, so the checks below see only the second run's events.
    w.startGame();
    EXPECT_EQ(w.app().gameTime, 0);
    EXPECT_EQ(w.app().gameSquares, 0);
    EXPECT_EQ(w.app().gameStars, 0);
    // Needed again, because the new scene has new characters with their usual bodies.
    w.untouchable();
    w.runTo(1751);
    auto first = w.named("counters").at(0);
    EXPECT_EQ(first["time"], 1);
    EXPECT_EQ(first["squares"], 0);
    EXPECT_EQ(first["stars"], 0);
    w.runTo(15000);
    // The first level event announces level 2, so the run began at level 1 and did not carry on
    // from the last one.
    auto levels = w.named("level");
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_EQ(levels[0]["n"], 2);
    // Both runs used one data folder, and the count of entries goes on across them.
    EXPECT_EQ(w.app().info[INFO_ENTER], 2);
}

} // namespace
} // namespace mh::test
