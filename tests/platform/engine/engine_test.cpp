/*
 * Drives whole engines from test code and checks canvas size, clock, suspending, letterboxing,
 * picture loading, text measuring, logging and updaters. Time is moved by stepping, so results
 * depend on the number of steps and not on the speed of the machine. Objects handed to the stage
 * are owned by it; a test keeps the reference that insert returns and watches through callbacks
 * that write to its local variables. An updater is tied to a weak handle of an object and stops
 * with that object.
 */
#include "fixtures/game_run.h"
#include "fixtures/headless_engine.h"
#include "platform/engine/engine.h"
#include "platform/backends/video/renderer.h"

#include <functional>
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

TEST(Canvas, Is480WideOnTallScreensAnd800HighOnWideOnes)
{
    struct Case
    {
        int pw, ph;
        float width, height;
    };
    // At 1080×1920 a 480 wide canvas needs 480 × 1920 / 1080 = 853.3 units of height, given as
    // 854. At 640×960 the same width would reach only 720, so the height is held at 800 and the
    // width becomes 800 × 640 / 960 = 533.3, given as 534.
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
        // visakX and visakY are the margins on each side in canvas units, so the canvas plus both
        // margins must span the screen. For 1080×1920 the height sets the scale to 1920 / 854 =
        // 2.248; the width then spans 1080 / 2.248 = 480.4 units, which leaves about 0.19 on each
        // side.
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
        // A step at 60 fps is 16.67 ms, which a double can't hold exactly, so adding it up 216000
        // times would drift. The comparisons below allow no error, so the time must be derived
        // from the count of steps instead.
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
    // uptime runs on through the suspension while now stands still: about 5500 against 500.
    // Stepping moves in whole frames, hence the tolerance of one frame.
    EXPECT_NEAR(engine.uptime(), now + 5000, engine.frameMs());

    engine.systemEvent(SystemEvent::Resume);
    h.stepMs(250);
    EXPECT_NEAR(box.x, 75, 2); // three quarters of the way, as if no time had passed
    EXPECT_EQ(fired, 0);
    h.stepMs(300);
    EXPECT_EQ(fired, 1);
}

TEST(EngineLetterbox, AResizedWindowDrawsOnlyWhatThePhoneShowsAndKeepsTheBarsBlack)
{
    struct Case
    {
        int w, h;           ///< the window's new size
        int barX, barY;     ///< a pixel in a bar
        int shownX, shownY; ///< a pixel inside the phone's area
    };
    // The phone's area stays 480×854 pixels. At 1200 wide each side bar is (1200 - 480) / 2 = 360
    // pixels, so x 300 is bar and x 400 is not; at 1400 high the bars are (1400 - 854) / 2 = 273,
    // so y 200 is bar.
    const Case cases[] = {
        {1200, 854, 300, 427, 400, 427}, // wider: bars left and right of a 480 wide area
        {480, 1400, 240, 200, 240, 700}, // taller: bars above and below
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        test::HeadlessEngine h;
        Engine& engine = h.engine();
        // Something far larger than the screen, as a button flying in from off the canvas would be.
        auto& red = engine.stage().insert(std::make_unique<Rect>(5000, 5000));
        red.x = 240;
        red.y = 427;
        red.color = {1, 0, 0, 1};
        engine.resize(c.w, c.h);
        ASSERT_EQ(engine.canvas().pixelWidth, c.w);
        test::TempDir dir;
        ASSERT_TRUE(engine.shot(dir.path(), "letterbox"));
        SDL_Surface* png = IMG_Load((dir.path() + "/letterbox.png").c_str());
        ASSERT_NE(png, nullptr);
        SDL_Surface* s = SDL_ConvertSurfaceFormat(png, SDL_PIXELFORMAT_ARGB8888, 0);
        // pitch is in bytes and a pixel takes four, hence the division. The mask drops the alpha
        // byte and leaves 0xRRGGBB to compare.
        auto pixel = [&](int x, int y)
        { return static_cast<const uint32_t*>(s->pixels)[y * s->pitch / 4 + x] & 0xFFFFFFu; };
        EXPECT_EQ(pixel(c.barX, c.barY), 0x000000u);
        EXPECT_EQ(pixel(c.shownX, c.shownY), 0xFF0000u);
        SDL_FreeSurface(s);
        SDL_FreeSurface(png);
    }
}

TEST(EnginePictures, APictureIsLoadedWhenItFirstShowsNotWhileItWaitsOutOfSight)
{
    // Each picture waits out of sight in its own way; it is loaded on the first frame it shows.
    struct Case
    {
        const char* name;
        std::function<void(Image&, Group&)> hide, show;
    };
    const std::vector<Case> cases = {
        {"left of the screen", [](Image& i, Group&) { i.x = -300; }, [](Image& i, Group&) { i.x = 100; }},
        {"below the screen", [](Image& i, Group&) { i.y = 2000; }, [](Image& i, Group&) { i.y = 400; }},
        {"outside its group's clip", [](Image& i, Group&) { i.x = 400; },
         [](Image& i, Group&) { i.x = 100; }},
        {"fully transparent", [](Image& i, Group&) { i.alpha = 0; },
         [](Image& i, Group&) { i.alpha = 0.5f; }},
        {"in a transparent group", [](Image&, Group& g) { g.alpha = 0; },
         [](Image&, Group& g) { g.alpha = 1; }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        test::HeadlessEngine h;
        Engine& engine = h.engine();
        auto& group = engine.stage().insert(std::make_unique<Group>());
        // The clip spans x 0 to 200 in a group at the origin. A picture at x 400 is thus on the
        // 480 wide screen and hidden by the clip alone, while x 100 lies within it.
        group.clipChildren = true;
        group.clip.add({0, 0});
        group.clip.add({200, 854});
        auto& picture = group.insert(std::make_unique<Image>("images/icons/circle.png", 100, 100));
        picture.x = 100;
        picture.y = 400;
        c.hide(picture, group);
        // Two hidden frames are drawn, so that loading can't merely be put off to the second one.
        engine.render(false);
        engine.render(false);
        EXPECT_EQ(engine.renderer()->texturesLoaded(), 0u);
        c.show(picture, group);
        engine.render(false);
        EXPECT_EQ(engine.renderer()->texturesLoaded(), 1u);
    }
}

TEST(EngineText, TwoEnginesSideBySideMeasureAlikeAndOutliveEachOther)
{
    test::HeadlessEngine first;
    const std::string font = test::HeadlessEngine::fontFile();
    const float alone = Text("Pim & Tuk jump", font, 30).width();
    {
        test::HeadlessEngine second;
        EXPECT_FLOAT_EQ(Text("Pim & Tuk jump", font, 30).width(), alone);
    }
    // The second engine is gone; the first one's texts measure as before.
    EXPECT_FLOAT_EQ(Text("Pim & Tuk jump", font, 30).width(), alone);
    // Half the font size for each of the 14 characters would give 210. Had the texts fallen back
    // on such an estimate, the comparisons above would hold without the font being measured at
    // all.
    EXPECT_NE(alone, 0.5f * 30 * 14) << "measured by the renderer, not estimated";
}

TEST(EngineLog, TwoEnginesSideBySideKeepTheirLinesApartAndOutliveEachOther)
{
    test::HeadlessEngine first;
    std::vector<std::string> firstLines, secondLines;
    first.engine().log().setSink([&](const std::string& line) { firstLines.push_back(line); });
    {
        test::HeadlessEngine second;
        second.engine().log().setSink([&](const std::string& line) { secondLines.push_back(line); });
        // Straight to the log, and through a subsystem the engine runs.
        second.engine().log().write("from the second");
        // Called while the second engine is the newest, so a log shared by both engines, or taken
        // from the latest one, would put this line in the wrong list.
        first.engine().scenes().gotoScene("nowhere");
        EXPECT_EQ(firstLines, std::vector<std::string>{"no scene named \"nowhere\""});
        EXPECT_EQ(secondLines, std::vector<std::string>{"from the second"});
    }
    // The second engine is gone; the first one's sink still takes its lines.
    first.engine().log().write("after");
    EXPECT_EQ(firstLines, (std::vector<std::string>{"no scene named \"nowhere\"", "after"}));
    EXPECT_EQ(secondLines.size(), 1u);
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
                          // Adds to the updaters while they are being run. The newcomer must
                          // neither upset that run nor join it; the flag keeps it to a single one.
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
