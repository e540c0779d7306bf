/*
 * Checks the easing curves as plain functions, then the tweens that move an object's properties
 * over time. A tween is described by a TweenSpec, started with Tweens::to and moved on when update
 * receives a new absolute time in milliseconds. Completions run inside update and may start
 * further tweens. The expected positions rely on the default easing being linear, since no test
 * here sets another one.
 */
#include "platform/core/tween.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace mh
{
namespace
{

const std::vector<Easing> kAllEasings = {
    Easing::Linear,       Easing::InQuad,     Easing::OutQuad,   Easing::InOutQuad,  Easing::InQuart,
    Easing::OutQuart,     Easing::InOutQuart, Easing::InExpo,    Easing::OutExpo,    Easing::InOutExpo,
    Easing::InBack,       Easing::OutBack,    Easing::InOutBack, Easing::InElastic,  Easing::OutElastic,
    Easing::InOutElastic, Easing::InBounce,   Easing::OutBounce, Easing::InOutBounce};

TEST(Easing, EveryEasingStartsAtZeroAndEndsAtOne)
{
    for (Easing e : kAllEasings)
    {
        SCOPED_TRACE(static_cast<int>(e));
        // The start may be off by a thousandth, while the end has to be 1 to float precision, so
        // that a finished tween lands on its target.
        EXPECT_NEAR(ease(e, 0), 0, 1e-3f);
        EXPECT_FLOAT_EQ(ease(e, 1), 1);
        // Times outside 0..1 are clamped.
        EXPECT_NEAR(ease(e, -0.5f), 0, 1e-3f);
        EXPECT_FLOAT_EQ(ease(e, 2), 1);
    }
}

TEST(Easing, KnownValuesInBetween)
{
    struct Case
    {
        Easing easing;
        float t, value;
    };
    // The bounce values come from a parabola with factor 7.5625: at 0.25 that is 7.5625 * 0.0625 =
    // 0.47265625. InBounce mirrors OutBounce, so at 0.5 it gives 1 - 0.765625 = 0.234375.
    const std::vector<Case> cases = {
        {Easing::Linear, 0.5f, 0.5f},
        {Easing::Linear, 0.25f, 0.25f},
        {Easing::InQuad, 0.5f, 0.25f},
        {Easing::OutQuad, 0.5f, 0.75f},
        {Easing::InOutQuad, 0.5f, 0.5f},
        {Easing::InOutQuad, 0.25f, 0.125f},
        {Easing::OutBounce, 0.25f, 0.47265625f},
        {Easing::OutBounce, 0.5f, 0.765625f},
        {Easing::OutBounce, 0.8f, 0.94f},
        {Easing::InBounce, 0.5f, 0.234375f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.easing)) + " at " + std::to_string(c.t));
        EXPECT_NEAR(ease(c.easing, c.t), c.value, 1e-4f);
    }
}

class TweenTest : public ::testing::Test
{
protected:
    Group stage;
    Tweens tweens;

    Rect& rect(float x = 0)
    {
        auto& r = stage.insert(std::make_unique<Rect>(10, 10));
        r.x = x;
        return r;
    }
    // Describes a move of x alone; the other properties are left unset.
    static TweenSpec toX(float x, double time, double delay = 0, std::function<void()> done = {})
    {
        TweenSpec s;
        s.to.x = x;
        s.time = time;
        s.delay = delay;
        s.onComplete = std::move(done);
        return s;
    }
};

TEST_F(TweenTest, MovesLinearlyAndLandsExactlyOnTheTarget)
{
    auto& r = rect(0);
    tweens.to(r, toX(100, 100));
    tweens.update(25);
    EXPECT_FLOAT_EQ(r.x, 25);
    // Well past the end at 100, and x must stop at the target instead of running on to 130.
    tweens.update(130);
    EXPECT_FLOAT_EQ(r.x, 100);
    EXPECT_EQ(tweens.running(), 0u);
}

TEST_F(TweenTest, DelayKeepsTheStartValueAndTheStartIsTakenWhenTheDelayEnds)
{
    auto& r = rect(0);
    tweens.to(r, toX(100, 100, 50));
    tweens.update(25);
    EXPECT_FLOAT_EQ(r.x, 0);
    // Moved by someone else during the delay: the tween starts from there.
    r.x = 40;
    tweens.update(50);
    EXPECT_FLOAT_EQ(r.x, 40);
    // Half of the 100 ms have passed since the delay ended, so x is 40 + (100 - 40) / 2 = 70.
    tweens.update(100);
    EXPECT_FLOAT_EQ(r.x, 70);
}

TEST_F(TweenTest, CompletionsRunInCreationOrderAfterEveryTweenOfTheFrameMoved)
{
    auto& a = rect(0);
    auto& b = rect(0);
    std::vector<std::string> log;
    tweens.to(a, toX(10, 100, 0,
                     [&]
                     {
                         log.push_back("a");
                         EXPECT_FLOAT_EQ(b.x, 20); // b's final value is already set
                     }));
    // Ends at 50, before the first tween does, yet its completion comes second: creation order
    // counts, not end time.
    tweens.to(b, toX(20, 50, 0, [&] { log.push_back("b"); }));
    tweens.update(200);
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
}

TEST_F(TweenTest, CancellingAFinishedHandleLeavesTheTweenReusingItsSlotAlone)
{
    auto& r = rect(0);
    TweenHandle old = tweens.to(r, toX(10, 10));
    tweens.update(20);
    ASSERT_FALSE(tweens.isRunning(old));

    // Starts at time 20 from x = 10, so at 70 it is halfway to 50, at 30.
    TweenHandle next = tweens.to(r, toX(50, 100));
    ASSERT_EQ(next.index, old.index) << "the slot should be reused for this test to mean anything";
    tweens.cancel(old);
    // An empty handle refers to no tween, and cancelling it changes nothing.
    tweens.cancel({});
    EXPECT_TRUE(tweens.isRunning(next));
    tweens.update(70);
    EXPECT_FLOAT_EQ(r.x, 30);

    // Cancelling leaves x where it is, without a jump to the target of 50.
    tweens.cancel(next);
    EXPECT_FALSE(tweens.isRunning(next));
    tweens.update(200);
    EXPECT_FLOAT_EQ(r.x, 30);
}

TEST_F(TweenTest, ATweenWhoseObjectWasDestroyedEndsSilently)
{
    auto& r = rect(0);
    bool completed = false;
    TweenHandle h = tweens.to(r, toX(10, 100, 0, [&] { completed = true; }));
    tweens.update(50);
    // r dangles from here on; the tween has to notice the loss itself and drop its completion.
    r.removeSelf();
    tweens.update(200);
    EXPECT_FALSE(completed);
    EXPECT_FALSE(tweens.isRunning(h));
    EXPECT_EQ(tweens.running(), 0u);
}

TEST_F(TweenTest, ATweenStartedByACompletionBeginsAtThatTime)
{
    auto& r = rect(0);
    // The second tween starts at 100 from x = 10, so at 150 it has covered half of the way to 110
    // and stands at 60.
    tweens.to(r, toX(10, 100, 0, [&] { tweens.to(r, toX(110, 100)); }));
    tweens.update(100);
    EXPECT_FLOAT_EQ(r.x, 10);
    tweens.update(150);
    EXPECT_FLOAT_EQ(r.x, 60);
}

} // namespace
} // namespace mh
