/*
 * Checks the canvas for several screen sizes, then steps engines by known amounts to check the
 * clock, suspending and updaters. now() is the game's time and stops during a suspension, while
 * uptime() goes on. Timers, tweens and updaters stand still with now(), so a test can predict
 * their state from the milliseconds stepped while running.
 */
#include "fixtures/headless_engine.h"
#include "platform/engine.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace mh
{
namespace
{

TEST(Canvas, Is480WideOnTallScreensAnd800HighOnWideOnes)
{
    struct Case
    {
        int pw, ph;
        float width, height;
    };
    // Width over height decides: below 480 / 800 = 0.6 the canvas is 480 wide and higher than 800,
    // above it 800 high and wider than 480. 720 / 1280 is 0.56 and 640 / 960 is 0.67; 480×800 sits
    // on the border and gets both.
    const std::vector<Case> cases = {
        {1080, 1920, 480, 854}, {720, 1280, 480, 854}, {1536, 2048, 601, 800},
        {640, 960, 534, 800},   {480, 800, 480, 800},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.pw) + "x" + std::to_string(c.ph));
        Canvas canvas = computeCanvas(c.pw, c.ph);
        EXPECT_EQ(canvas.width, c.width);
        EXPECT_EQ(canvas.height, c.height);
        EXPECT_GE(canvas.visakX, 0);
        EXPECT_GE(canvas.visakY, 0);
        // The canvas fits the screen and fills it along one side.
        EXPECT_LE(canvas.width * canvas.scale, c.pw + 0.01f);
        EXPECT_LE(canvas.height * canvas.scale, c.ph + 0.01f);
        EXPECT_NEAR(canvas.width + 2 * canvas.visakX, c.pw / canvas.scale, 0.01f);
        EXPECT_NEAR(canvas.height + 2 * canvas.visakY, c.ph / canvas.scale, 0.01f);
    }
}

TEST(EngineClock, CountsWholeStepsSoAnHourAtAnyFrameRateIsExact)
{
    for (int fps : {60, 30, 144})
    {
        SCOPED_TRACE(std::to_string(fps) + " fps");
        EngineOptions o = test::headlessOptions();
        o.fps = fps;
        Engine engine(o);
        std::string error;
        ASSERT_TRUE(engine.init(error)) << error;
        // An hour at 60 fps is 3600 × 60 = 216000 steps. 1000 / 60 ms is not exact in a double, so
        // a running sum would miss the whole number asked for below.
        for (int i = 0; i < 3600 * fps; ++i)
            engine.step();
        EXPECT_EQ(engine.now(), 3600000.0);
        EXPECT_EQ(engine.uptime(), 3600000.0);
    }
}

TEST(EngineSuspend, NothingAdvancesWhileSuspendedAndResumeContinuesWhereItStood)
{
    test::HeadlessEngine h;
    Engine& engine = h.engine();
    auto& box = engine.stage().insert(std::make_unique<Rect>(10, 10));
    int fired = 0, updates = 0, touches = 0;
    engine.timers().after(1000, [&] { ++fired; });
    engine.tweens().to(box, {.to = {.x = 100}, .time = 1000});
    engine.addUpdater(box.weak(), [&](double) { ++updates; });
    box.x = 0;
    box.touch = [&](const TouchEvent&)
    {
        ++touches;
        return true;
    };
    h.stepMs(500);
    double x = box.x, now = engine.now();
    int updatesBefore = updates;

    engine.systemEvent(SystemEvent::Suspend);
    EXPECT_TRUE(engine.suspended());
    h.stepMs(5000);
    h.touch(1, TouchEvent::Phase::Began, box.x, box.y);
    EXPECT_EQ(engine.now(), now);
    EXPECT_EQ(box.x, x);
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(updates, updatesBefore);
    EXPECT_EQ(touches, 0);
    EXPECT_NEAR(engine.uptime(), now + 5000, engine.frameMs());

    engine.systemEvent(SystemEvent::Resume);
    // 500 + 250 ms is three quarters of the tween; another 300 make 1050, past the timer's 1000.
    // The 5000 ms of suspension count for neither.
    h.stepMs(250);
    EXPECT_NEAR(box.x, 75, 2); // three quarters of the way, as if no time had passed
    EXPECT_EQ(fired, 0);
    h.stepMs(300);
    EXPECT_EQ(fired, 1);
}

TEST(EngineUpdater, RunsEachStepWithTheClockUntilItsOwnerIsGone)
{
    test::HeadlessEngine h;
    Engine& engine = h.engine();
    auto& owner = engine.stage().insert(std::make_unique<Group>());
    std::vector<double> seen;
    engine.addUpdater(owner.weak(), [&](double now) { seen.push_back(now); });

    h.steps(2);
    ASSERT_EQ(seen.size(), 2u);
    // The updater gets the time of the step being made, as the clock has moved on before it is
    // called.
    EXPECT_DOUBLE_EQ(seen[1], engine.now());

    owner.removeSelf();
    h.steps(2);
    EXPECT_EQ(seen.size(), 2u);
}

TEST(EngineUpdater, AnUpdaterAddedByAnUpdaterStartsNextStep)
{
    test::HeadlessEngine h;
    Engine& engine = h.engine();
    auto& owner = engine.stage().insert(std::make_unique<Group>());
    int inner = 0;
    bool added = false;
    engine.addUpdater(owner.weak(),
                      [&](double)
                      {
                          // Adding while the updaters run must not disturb that run, so the new
                          // one is first called in the step after.
                          if (!added)
                              engine.addUpdater(owner.weak(), [&](double) { ++inner; });
                          added = true;
                      });
    h.steps(1);
    EXPECT_EQ(inner, 0);
    h.steps(1);
    EXPECT_EQ(inner, 1);
}

} // namespace
} // namespace mh
