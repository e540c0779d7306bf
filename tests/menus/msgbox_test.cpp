/*
 * Opens a message box in a headless app, works it by touch or key, and checks its layout, its
 * closing times and whether its confirm action runs. A Box sets up the app, hooks the overlay
 * change, shows the box and gives it time to open, so a test starts with the box on screen.
 * release() then presses a button and steps past the closing, while the hook and the confirm
 * action leave their times in the fields that the tests compare. Those times and the moment of the
 * touch come from the same engine clock, so they can be subtracted.
 */
#include "app/scenes.h"
#include "fixtures/display_tree.h"
#include "fixtures/headless_app.h"
#include "platform/harness/harness.h"
#include "toolkit/services.h"

#include <gtest/gtest.h>

using namespace mh;
using mh::test::HeadlessApp;

namespace
{

// The callbacks set in the constructor capture this, so a Box must stay where it was built: in a
// copy or a moved object they would still write to the old one.
struct Box
{
    HeadlessApp h;
    int confirmed = 0;
    // -1 stands for "has not happened"; after No, confirmedAt is still -1.
    double confirmedAt = -1, hiddenAt = -1;

    Box(const std::string& title, const std::string& text, int tip)
    {
        registerMenuScenes(h.app());
        // An empty name is taken as the overlay going away; a change to a named overlay leaves
        // hiddenAt alone.
        h.engine().scenes().onOverlayChange = [this](const std::string& name)
        {
            if (name.empty())
                hiddenAt = h.engine().now();
        };
        showMsgBox(h.app(), title, text, tip,
                   [this]
                   {
                       ++confirmed;
                       confirmedAt = h.engine().now();
                   });
        h.stepMs(900);
    }
    DisplayObject* find(const char* name) { return findTopMost(h.engine().stage(), name); }
    // A finger down on the button, then up elsewhere: the button that had the touch still acts.
    double release(const char* name)
    {
        DisplayObject* b = find(name);
        EXPECT_NE(b, nullptr) << name;
        Bounds r = b->worldBounds();
        float x = (r.xMin + r.xMax) / 2, y = (r.yMin + r.yMax) / 2;
        h.engine().touch(7, TouchEvent::Phase::Began, x, y);
        h.engine().touch(7, TouchEvent::Phase::Ended, 10, 10);
        // Read before the clock is stepped, so that delays count from the touch itself. The 1200
        // ms that follow cover the confirm action, due about 200 + 500 = 700 ms after the release.
        double at = h.engine().now();
        h.stepMs(1200);
        return at;
    }
};

} // namespace

TEST(MsgBox, TipOneHasOneCentredOkAndOtherTipsYesLeftNoRight)
{
    Box ok("Info", "Hello", 1);
    const float W = ok.h.app().Global.screenWidth;
    ASSERT_NE(ok.find(BUTTON_OK), nullptr);
    EXPECT_FLOAT_EQ(ok.find(BUTTON_OK)->x, W / 2);
    EXPECT_EQ(ok.find(BUTTON_YES), nullptr);
    // The flag is up while the box is open; the closing test below expects it down again after any
    // of the three buttons.
    EXPECT_TRUE(ok.h.app().isCreateScene);

    Box yesNo("Info", "Hello", 2);
    ASSERT_NE(yesNo.find(BUTTON_YES), nullptr);
    ASSERT_NE(yesNo.find(BUTTON_NO), nullptr);
    EXPECT_FLOAT_EQ(yesNo.find(BUTTON_YES)->x, W / 2 - 85);
    EXPECT_FLOAT_EQ(yesNo.find(BUTTON_NO)->x, W / 2 + 85);
    EXPECT_EQ(yesNo.find(BUTTON_OK), nullptr);
}

// Counted from the release, the overlay goes at 200 + 220 = 420 ms and the action runs at 200 +
// 500 = 700 ms, which leaves the 280 ms between them. No hides the box on the same schedule but
// leaves the counter at 0.
TEST(MsgBox, OkAndYesConfirm280MsAfterTheOverlayHidesAndNoNever)
{
    struct Case
    {
        int tip;
        const char* button;
        int confirmed;
    } cases[] = {{1, BUTTON_OK, 1}, {2, BUTTON_YES, 1}, {2, BUTTON_NO, 0}};
    for (const Case& c : cases)
    {
        Box box("Info", "Hello", c.tip);
        double at = box.release(c.button);
        EXPECT_EQ(box.confirmed, c.confirmed) << c.button;
        // Shrink 200 ms, then the overlay goes 220 ms later and the confirm action 500 ms later.
        EXPECT_NEAR(box.hiddenAt - at, 420, 40) << c.button;
        if (c.confirmed)
        {
            EXPECT_NEAR(box.confirmedAt - box.hiddenAt, 280, 20) << c.button;
        }
        EXPECT_FALSE(box.h.app().isCreateScene);
        EXPECT_EQ(box.h.engine().scenes().overlay(), nullptr);
    }
}

TEST(MsgBox, LongTitleIsSqueezedTo400AndParagraphsBreak)
{
    Box box("A title far too long to fit on the panel of the box", "First line.\nSecond paragraph.", 1);
    Group& view = box.h.engine().scenes().overlay()->view();
    const Text* title = nullptr;
    std::vector<const Text*> lines;
    forEachObject(view,
                  [&](DisplayObject& o)
                  {
                      if (o.type() != ObjectType::Text)
                          return;
                      auto& t = static_cast<Text&>(o);
                      if (t.text().starts_with("A title"))
                          title = &t;
                      else
                          lines.push_back(&t);
                  });
    ASSERT_NE(title, nullptr);
    // width() is the text's width before scaling, so the width on screen is the product with
    // xScale.
    EXPECT_NEAR(title->width() * title->xScale, 400, 0.5);
    // Every text that is not the title lands in lines, so a count of two also shows that the OK
    // button adds no Text object of its own.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NEAR(lines[1]->y - lines[0]->y, 28.5, 0.01);
}

TEST(MsgBox, TheTitleSitsInTheHeaderAndTheMessageInTheBodyHoweverLong)
{
    for (const char* text : {"Hello", NO_NET,
                             "A message of four lines or more grows the card downwards, so that the last "
                             "line stays clear of the buttons and the first clear of the header."})
    {
        for (int tip : {1, 2})
        {
            Box box("Info", text, tip);
            const auto tree = box.h.engine().describe(box.h.engine().scenes().overlay()->view());
            // Comparing with an empty list, instead of testing for emptiness, makes a failure
            // print the faults found.
            EXPECT_EQ(mh::test::dialogFaults(tree, "Info", box.h.app().Global.screenWidth),
                      std::vector<std::string>{})
                << text << " / tip " << tip;
        }
    }
}

TEST(MsgBox, BackKeyAndTapsBehindDoNothing)
{
    Box box("Info", "Hello", 1);
    box.h.engine().key("down", "back");
    box.h.engine().key("up", "back");
    box.h.engine().touch(3, TouchEvent::Phase::Began, 20, 20);
    box.h.engine().touch(3, TouchEvent::Phase::Ended, 20, 20);
    // A box that had started to close would have lost its overlay after about 420 ms, so 600 ms is
    // enough to notice it.
    box.h.stepMs(600);
    EXPECT_NE(box.h.engine().scenes().overlay(), nullptr);
    EXPECT_EQ(box.confirmed, 0);
}
