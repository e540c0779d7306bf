/*
 * Checks that a native alert is a panel built from display objects on the stage, traced as an
 * event, and answered either by a touch on a button or by pressAlertButton, with the zero-based
 * button index passed to the callback.
 */
#include "fixtures/headless_engine.h"
#include "platform/harness/harness.h"
#include "platform/engine/native.h"

#include <gtest/gtest.h>

using namespace mh;

TEST(Alerts, ArePanelsOverTheGameThatReportThePressedButton)
{
    test::HeadlessEngine h;
    Engine& e = h.engine();
    std::vector<std::string> trace;
    // Set before the alert is shown, since showAlert writes its event at once; no step has run
    // yet, so t is 0.
    e.trace().sink = [&](const std::string& line) { trace.push_back(line); };
    int pressed = -1;
    e.native().showAlert("Error", "server error", {"OK", "Retry"}, [&](int i) { pressed = i; });
    ASSERT_EQ(trace.size(), 1u);
    EXPECT_EQ(trace[0],
              R"({"t":0,"ev":"alert","title":"Error","message":"server error","buttons":["OK","Retry"]})");
    EXPECT_EQ(e.native().alertCount(), 1u);

    // The game keeps running under it, and a tap below the panel reaches nothing beneath.
    bool below = false;
    auto under = std::make_unique<Rect>(2000, 2000);
    under->touch = [&](const TouchEvent&) { return below = true; };
    e.sceneLayer().insert(std::move(under));
    // Finger 1 is not lifted here, so the tap on the button further down uses finger 2.
    h.touch(1, TouchEvent::Phase::Began, 5, 5);
    EXPECT_FALSE(below);

    // A tap on the second button, as a player gives it.
    DisplayObject* retry = findTopMost(e.stage(), "alert-button-1");
    ASSERT_NE(retry, nullptr);
    Bounds b = retry->worldBounds();
    h.touch(2, TouchEvent::Phase::Began, (b.xMin + b.xMax) / 2, (b.yMin + b.yMax) / 2);
    h.touch(2, TouchEvent::Phase::Ended, (b.xMin + b.xMax) / 2, (b.yMin + b.yMax) / 2);
    EXPECT_EQ(pressed, 1);
    h.steps(2);
    EXPECT_EQ(e.native().alertCount(), 0u);
    EXPECT_EQ(e.systemLayer().numChildren(), 0u);
    EXPECT_FALSE(e.native().pressAlertButton(0));
}

TEST(Alerts, TheTopMostAnswersFirst)
{
    test::HeadlessEngine h;
    std::vector<std::string> order;
    h.engine().native().showAlert("A", "first", {"OK"}, [&](int) { order.push_back("A"); });
    h.engine().native().showAlert("B", "second", {"OK"}, [&](int) { order.push_back("B"); });
    // B has a single button, so index 1 is refused and leaves it open. The next two presses come
    // with no step between them, so an answered alert must make way for the one below at once.
    EXPECT_FALSE(h.engine().native().pressAlertButton(1));
    EXPECT_TRUE(h.engine().native().pressAlertButton(0));
    EXPECT_TRUE(h.engine().native().pressAlertButton(0));
    EXPECT_EQ(order, (std::vector<std::string>{"B", "A"}));
}
