/*
 * Checks when timers fire, in which order, and what their handles still control afterwards. Time
 * moves only when update is given a new absolute time in milliseconds, so the tests need no real
 * clock. Callbacks run inside update and may start or cancel timers themselves, which is where
 * most of the ordering rules matter.
 */
#include "platform/core/timer.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace mh
{
namespace
{

TEST(Timers, OneShotFiresOnceWhenDue)
{
    Timers timers;
    int fired = 0;
    TimerHandle h = timers.after(100, [&] { ++fired; });
    timers.update(99);
    EXPECT_EQ(fired, 0);
    // A timer is due at exactly its time, not just after it.
    timers.update(100);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(timers.isRunning(h));
    timers.update(500);
    EXPECT_EQ(fired, 1);
}

TEST(Timers, RepeatingTimerFiresItsIterationsOncePerUpdate)
{
    Timers timers;
    int fired = 0;
    TimerHandle h = timers.after(
        10, [&] { ++fired; }, 3);
    // Ten updates reach the timer, but it stops after its third iteration.
    for (double t = 10; t <= 100; t += 10)
        timers.update(t);
    EXPECT_EQ(fired, 3);
    EXPECT_FALSE(timers.isRunning(h));

    // A late update still fires a timer at most once.
    int late = 0;
    // The clock stands at 100 by now, so the first firing is due at 110.
    timers.after(
        10, [&] { ++late; }, 3);
    timers.update(1000);
    EXPECT_EQ(late, 1);
}

TEST(Timers, ForeverTimerRunsUntilCancelled)
{
    Timers timers;
    int fired = 0;
    // An iteration count of 0 means no limit: the updates from 10 to 200 give 20 firings.
    TimerHandle h = timers.after(
        10, [&] { ++fired; }, 0);
    for (double t = 10; t <= 200; t += 10)
        timers.update(t);
    EXPECT_EQ(fired, 20);
    timers.cancel(h);
    timers.update(210);
    EXPECT_EQ(fired, 20);
    EXPECT_EQ(timers.running(), 0u);
}

TEST(Timers, AStaleHandleDoesNotCancelTheTimerReusingItsSlot)
{
    Timers timers;
    TimerHandle old = timers.after(10, [] {});
    timers.update(10);
    int fired = 0;
    TimerHandle next = timers.after(10, [&] { ++fired; });
    ASSERT_EQ(next.index, old.index) << "the slot should be reused for this test to mean anything";
    // Both handles name the same slot, so the index alone must not decide what gets cancelled.
    timers.cancel(old);
    EXPECT_TRUE(timers.isRunning(next));
    timers.update(20);
    EXPECT_EQ(fired, 1);
}

TEST(Timers, ATimerCancelledByAnEarlierOneInTheSameUpdateDoesNotFire)
{
    Timers timers;
    std::vector<std::string> log;
    // Declared ahead of the first callback, which captures it by reference and reads the handle
    // assigned further down.
    TimerHandle second;
    timers.after(10,
                 [&]
                 {
                     log.push_back("first");
                     timers.cancel(second);
                     // Reusing the freed slot at once must not resurrect the cancelled timer.
                     timers.after(0, [&] { log.push_back("replacement"); });
                 });
    second = timers.after(20, [&] { log.push_back("second"); });
    // Both timers are due at 30; the one due at 10 runs first and cancels the other before its
    // turn.
    timers.update(30);
    EXPECT_EQ(log, (std::vector<std::string>{"first"}));
    timers.update(31);
    EXPECT_EQ(log, (std::vector<std::string>{"first", "replacement"}));
}

TEST(Timers, DueTimersFireEarliestFirstThenInCreationOrder)
{
    Timers timers;
    std::vector<std::string> log;
    // Started out of due order: b and c tie at 20, and b wins as the older one.
    timers.after(20, [&] { log.push_back("b"); });
    timers.after(10, [&] { log.push_back("a"); });
    timers.after(20, [&] { log.push_back("c"); });
    timers.update(50);
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(Timers, ATimerStartedInsideACallbackFiresInALaterUpdate)
{
    Timers timers;
    int inner = 0;
    timers.after(10, [&] { timers.after(0, [&] { ++inner; }); });
    timers.update(10);
    EXPECT_EQ(inner, 0);
    // The time has not moved, yet the zero-delay timer fires: it waited for another update, not
    // for a later time.
    timers.update(10);
    EXPECT_EQ(inner, 1);
}

TEST(Timers, AChainOfTicksStartedFromCallbacksKeepsExactTimeAtAnyFrameRate)
{
    for (int fps : {60, 59, 144, 24})
    {
        SCOPED_TRACE(std::to_string(fps) + " fps");
        Timers timers;
        std::vector<double> fired; // the frame times the ticks fired in
        // A std::function, so that the lambda can refer to itself and start its successor.
        std::function<void()> tick = [&]
        {
            fired.push_back(timers.now());
            timers.after(1000, tick);
        };
        timers.after(1000, tick);
        // Multiplying before dividing makes whole seconds land exactly on a frame: at 59 fps,
        // frame 59 is 59000 / 59 = 1000 ms.
        for (int frame = 1; frame <= 300 * fps; ++frame)
            timers.update(frame * 1000.0 / fps);
        ASSERT_EQ(fired.size(), 300u);
        // Tick k fires on the first frame at or after k seconds, never a frame later.
        for (size_t k = 0; k < fired.size(); ++k)
        {
            // Index k counts from 0, so the first tick is due at 1000 ms. The upper limit is one
            // frame later, about 41.7 ms at 24 fps.
            double due = (static_cast<double>(k) + 1) * 1000;
            EXPECT_GE(fired[k], due - 1e-6);
            EXPECT_LT(fired[k], due + 1000.0 / fps - 1e-6) << "tick " << k + 1;
        }
    }
}

TEST(Timers, CancelAllStopsEverything)
{
    Timers timers;
    int fired = 0;
    timers.after(10, [&] { ++fired; });
    timers.after(
        10, [&] { ++fired; }, 0);
    // Covers a one-shot and an endless timer alike; neither may fire at 100.
    timers.cancelAll();
    timers.update(100);
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(timers.running(), 0u);
}

} // namespace
} // namespace mh
