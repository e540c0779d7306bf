/*
 * Checks a scroll view with a simulated finger, the wheel and tweens, then how nested group clips
 * combine. scrollY is 0 at the top and grows negative as the content moves up, down to minScrollY.
 * drag puts the finger down and moves it one step at a time, release lifts it, and glide then
 * steps until the view rests. release sends its own position, so it needs the y where the drag
 * ended. The clip test renders to a PNG and reads pixels back.
 */
#include "fixtures/headless_engine.h"
#include "platform/engine/scroll_view.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

namespace mh
{
namespace
{

using Phase = TouchEvent::Phase;

constexpr float kLeft = 40, kTop = 100, kWidth = 400, kHeight = 500, kRowHeight = 60;

class ScrollViewTest : public ::testing::Test
{
protected:
    test::HeadlessEngine h;
    Engine& engine = h.engine();
    ScrollView* view = nullptr;

    void SetUp() override { makeView(20); }

    /// A fresh view at (40, 100), 400×500, holding rows of 60 units.
    void makeView(int rows)
    {
        // The stage owns the views, so view is only a borrowed pointer and is replaced right after
        // the removal. Some tests call this once per case; an old view left in place would lie
        // under the new one at the same spot.
        if (view)
            view->removeSelf();
        view = &engine.stage().insert(std::make_unique<ScrollView>(engine, kLeft, kTop, kWidth, kHeight));
        for (int i = 0; i < rows; ++i)
        {
            auto& row = view->content().insert(std::make_unique<Rect>(kWidth, kRowHeight));
            anchor::TopLeft(row);
            row.y = static_cast<float>(i) * kRowHeight;
        }
    }
    /// A finger going down at y, then moving by dy per step for n steps.
    void drag(float y, float dy, int n)
    {
        h.touch(1, Phase::Began, 240, y);
        for (int i = 1; i <= n; ++i)
        {
            h.touch(1, Phase::Moved, 240, y + dy * static_cast<float>(i));
            // A step after each move lets time pass between the positions, which a fling's speed
            // depends on.
            h.steps(1);
        }
    }
    void release(float y) { h.touch(1, Phase::Ended, 240, y); }
    /// Steps until the glide ends (at most 10 s) and returns the scroll positions seen.
    std::vector<float> glide()
    {
        std::vector<float> ys{view->scrollY()};
        for (int i = 0; i < 600 && view->isGliding(); ++i)
        {
            h.steps(1);
            ys.push_back(view->scrollY());
        }
        return ys;
    }
};

TEST_F(ScrollViewTest, TheContentFollowsTheFingerAndStaysPutWhenReleasedStill)
{
    // 20 rows of 60 make 1200 units in a 500 high view, so minScrollY is 500 - 1200 = -700.
    EXPECT_FLOAT_EQ(view->minScrollY(), kHeight - 20 * kRowHeight);
    drag(400, -25, 4);
    EXPECT_FLOAT_EQ(view->scrollY(), -100);
    // Without this pause the finger would leave while moving 25 units a step, and the release
    // could start a glide.
    h.steps(30); // held still
    release(300);
    h.steps(60);
    EXPECT_NEAR(view->scrollY(), -100, 1);
    EXPECT_FALSE(view->isGliding());
}

TEST_F(ScrollViewTest, AReleasedFlingSlowsByTheFrictionEachStepAndStopsAtRest)
{
    struct Case
    {
        float friction;
        float travelled = 0;
    };
    std::vector<Case> cases = {{0.972f}, {0.96f}};
    for (Case& c : cases)
    {
        SCOPED_TRACE(c.friction);
        makeView(20);
        view->friction = c.friction;
        view->scrollToPosition(-100, 0);
        drag(400, -10, 3);
        float releasedAt = view->scrollY();
        release(370);
        std::vector<float> ys = glide();
        ASSERT_GT(ys.size(), 10u);
        EXPECT_FALSE(view->isGliding());
        // Each step covers friction times the previous step's distance.
        for (size_t i = 2; i < 8; ++i)
        {
            // With friction 0.96 a step of 10 units is followed by 9.6 and then 9.2, so such a
            // glide sums to about 10 / (1 - 0.96) = 250 units, against 357 at 0.972. Both
            // distances are negative, as the content moves up, and their quotient is positive.
            float before = ys[i - 1] - ys[i - 2], now = ys[i] - ys[i - 1];
            EXPECT_LT(now, 0);
            EXPECT_NEAR(now / before, c.friction, 1e-3f);
        }
        EXPECT_GT(view->scrollY(), view->minScrollY()) << "this fling should come to rest before the end";
        c.travelled = releasedAt - view->scrollY();
        EXPECT_GT(c.travelled, 50);
    }
    EXPECT_LT(cases[1].travelled, cases[0].travelled);
}

TEST_F(ScrollViewTest, TheContentStopsAtTheEnds)
{
    struct Case
    {
        const char* what;
        int rows;
        float fingerStep;
        float expected;
    };
    // Three rows are 180 units high and fit into the 500, so they can't scroll: minScrollY may not
    // become 500 - 180 = 320, which would break the range check below. The far fling drags 300
    // units, and the glide has to cover the remaining 400 to reach -700.
    const std::vector<Case> cases = {
        {"pulled down at the top", 20, 30, 0},
        {"flung far up", 20, -60, kHeight - 20 * kRowHeight},
        {"short content pushed up", 3, -30, 0},
        {"short content pulled down", 3, 30, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        makeView(c.rows);
        drag(350, c.fingerStep, 5);
        EXPECT_GE(view->scrollY(), view->minScrollY());
        EXPECT_LE(view->scrollY(), 0);
        release(350 + 5 * c.fingerStep);
        glide();
        EXPECT_FLOAT_EQ(view->scrollY(), c.expected);
        EXPECT_FALSE(view->isGliding());
    }
}

TEST_F(ScrollViewTest, ARowHandsAFingerThatMovesMoreThanTenUnitsToTheView)
{
    for (bool rowTakesFocus : {true, false})
    {
        SCOPED_TRACE(rowTakesFocus ? "row holds the focus" : "row without the focus");
        makeView(20);
        auto& row = view->content().child(0);
        std::vector<Phase> rowSaw;
        row.touch = [&, rowTakesFocus](const TouchEvent& e)
        {
            if (e.phase == Phase::Began && rowTakesFocus)
                engine.touches().setFocus(e.id, &row);
            // Returns true once the finger has been passed on, and the row then has nothing left
            // to do. It must return false for the row's own Cancelled, which is recorded below.
            if (view->handOverIfDragged(e))
                return true;
            rowSaw.push_back(e.phase);
            return true;
        };
        h.touch(1, Phase::Began, 240, 130);
        h.touch(1, Phase::Moved, 240, 138); // within ten units: still the row's
        EXPECT_FLOAT_EQ(view->scrollY(), 0);
        h.touch(1, Phase::Moved, 240, 115);
        EXPECT_EQ(engine.touches().focus(1), view);
        // The content follows the finger from where it went down.
        EXPECT_FLOAT_EQ(view->scrollY(), -15);
        h.touch(1, Phase::Moved, 240, 90);
        EXPECT_FLOAT_EQ(view->scrollY(), -40);
        h.touch(1, Phase::Ended, 240, 90);
        // The move to 115 is missing because it triggered the handover, and the later move and the
        // lift went to the view, which holds the focus by then.
        EXPECT_EQ(rowSaw, (std::vector<Phase>{Phase::Began, Phase::Moved, Phase::Cancelled}));
    }
}

TEST_F(ScrollViewTest, ScrollToPositionTweensWithinTheEnds)
{
    struct Case
    {
        float target;
        double ms;
        float expected;
    };
    // Targets beyond the ends are clamped: -5000 to -700 and 250 to 0. A time of 0 ms sets the
    // position without a tween.
    const std::vector<Case> cases = {
        {-300, 200, -300}, {-300, 0, -300}, {-5000, 100, kHeight - 20 * kRowHeight}, {250, 0, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.target);
        view->scrollToPosition(-50, 0);
        view->scrollToPosition(c.target, c.ms);
        if (c.ms > 0)
        {
            h.steps(1);
            EXPECT_NE(view->scrollY(), c.expected) << "it should take its time";
        }
        h.stepMs(c.ms + 50);
        EXPECT_FLOAT_EQ(view->scrollY(), c.expected);
    }
}

TEST_F(ScrollViewTest, AFingerStopsAScrollingTween)
{
    view->scrollToPosition(-600, 500);
    h.stepMs(100);
    float caught = view->scrollY();
    h.touch(1, Phase::Began, 240, 300);
    // Longer than the 400 ms the tween had left, so it would have reached -600 had the finger not
    // stopped it.
    h.stepMs(500);
    EXPECT_FLOAT_EQ(view->scrollY(), caught);
}

TEST_F(ScrollViewTest, TouchesOnContentOutsideTheViewDoNotScroll)
{
    // Row 10 lies at canvas y 700..760, below the view's bottom at 600.
    drag(720, -30, 3);
    EXPECT_FLOAT_EQ(view->scrollY(), 0);
    EXPECT_EQ(engine.touches().focus(1), nullptr);
}

/// The RGB colour of a pixel of a PNG file.
SDL_Color pixelAt(const std::string& png, int x, int y)
{
    SDL_Surface* loaded = IMG_Load(png.c_str());
    // ASSERT macros return without a value and so can't be used in a function that returns a
    // colour; hence EXPECT and an explicit return.
    EXPECT_NE(loaded, nullptr) << png;
    if (!loaded)
        return {};
    SDL_Surface* s = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGBA32, 0);
    SDL_FreeSurface(loaded);
    auto* p = static_cast<Uint8*>(s->pixels) + y * s->pitch + 4 * x;
    SDL_Color c{p[0], p[1], p[2], p[3]};
    SDL_FreeSurface(s);
    return c;
}

TEST_F(ScrollViewTest, TheWheelMovesTheListUnderThePointerByAStepANotchWithinTheEnds)
{
    // Rows take touches themselves: the wheel still reaches the view that holds them.
    for (size_t i = 0; i < view->content().numChildren(); ++i)
        view->content().child(i).touch = [](const TouchEvent&) { return true; };
    // A notch is wheelStep units and a positive one moves towards the top: -2 and then 0.5 leave
    // the view at -1.5 steps.
    engine.wheel(240, 300, -2);
    EXPECT_FLOAT_EQ(view->scrollY(), -2 * view->wheelStep);
    engine.wheel(240, 300, 0.5f);
    EXPECT_FLOAT_EQ(view->scrollY(), -1.5f * view->wheelStep);
    engine.wheel(240, 300, 10);
    EXPECT_FLOAT_EQ(view->scrollY(), 0) << "not past the top";
    engine.wheel(240, 300, -100);
    EXPECT_FLOAT_EQ(view->scrollY(), view->minScrollY()) << "nor past the bottom";
    engine.wheel(240, 50, 3);
    EXPECT_FLOAT_EQ(view->scrollY(), view->minScrollY()) << "the pointer is above the view";

    // Something over the list (a dialog, the loading indicator) takes the wheel away from it.
    auto& cover = engine.stage().insert(std::make_unique<Rect>(480, 854));
    anchor::TopLeft(cover);
    cover.touch = [](const TouchEvent&) { return true; };
    // At the bottom end only a positive turn could move the list, so this would show if the cover
    // let it through.
    engine.wheel(240, 300, 3);
    EXPECT_FLOAT_EQ(view->scrollY(), view->minScrollY());
}

TEST(GroupClip, ChildrenAreDrawnOnlyWhereEveryEnclosingClipAllows)
{
    test::HeadlessEngine h;
    Engine& engine = h.engine();
    // An outer clip 100..300 × 100..300 and, inside it, one 200..400 × 200..400: only 200..300 shows.
    auto& outer = engine.stage().insert(std::make_unique<Group>());
    outer.x = outer.y = 100;
    outer.clipChildren = true;
    outer.clip.add({0, 0});
    outer.clip.add({200, 200});
    auto& inner = outer.insert(std::make_unique<Group>());
    inner.x = inner.y = 100;
    inner.clipChildren = true;
    inner.clip.add({0, 0});
    inner.clip.add({200, 200});
    auto& red = inner.insert(std::make_unique<Rect>(600, 600));
    red.color = {1, 0, 0, 1};
    auto dir = std::filesystem::temp_directory_path() / ("mh-clip-" + std::to_string(SDL_GetTicks64()));
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(engine.shot(dir.string(), "clip"));
    std::string png = (dir / "clip.png").string();
    struct Case
    {
        int x, y;
        bool red;
    };
    // The canvas is 480×854 on 480×854 pixels: a unit is a pixel.
    const std::vector<Case> cases = {{250, 250, true},  {210, 290, true},  {150, 150, false},
                                     {350, 350, false}, {250, 350, false}, {350, 250, false}};
    for (const Case& c : cases)
    {
        SDL_Color px = pixelAt(png, c.x, c.y);
        EXPECT_EQ(px.r, c.red ? 255 : 0) << c.x << "," << c.y;
    }
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace mh
