/*
 * Checks the toolkit's widgets by building them in a headless app and reading their fields back,
 * while the value and colour helpers are called directly with no app. A typical widget test
 * creates the widget under a plain group, advances animations and timers in fixed amounts through
 * stepMs, and then compares position, scale, rotation or child count. Touches and typed text enter
 * through the engine, so they take its routing and focus rather than calling a widget's handler.
 * Expected numbers depend on the exact milliseconds stepped so far, so changing one step shifts
 * what the later expectations in that test see.
 */
#include "fixtures/headless_app.h"
#include "platform/engine/text_field.h"
#include "toolkit/services.h"
#include "toolkit/widgets.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

using namespace mh;
using mh::test::HeadlessApp;
using mh::test::TempDir;

// Halves go up rather than away from zero, so -2.5 gives -2 where std::round would give -3. With
// one decimal place, 2.675 scales to 26.75, rounds to 27 and comes back as 2.7. A negative place
// count does not round to tens: 7 with -1 stays 7 and does not become 10.
TEST(ValueHelpers, RoundSendsHalvesTowardsPlusInfinity)
{
    struct Case
    {
        double value;
        int places;
        double expected;
    } cases[] = {{2.5, 0, 3},     {-2.5, 0, -2}, {3.14159, 2, 3.14},
                 {2.675, 1, 2.7}, {7, -1, 7},    {0.49999, 0, 0}};
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(mh::round(c.value, c.places), c.expected) << c.value << " to " << c.places;
}

TEST(ValueHelpers, TrimAndFirstToUpper)
{
    EXPECT_EQ(trim("   \t "), "");
    EXPECT_EQ(trim(""), "");
    EXPECT_EQ(trim("  Bob  "), "Bob");
    EXPECT_EQ(trim("OK\n"), "OK");
    EXPECT_EQ(firstToUpper("error"), "Error");
    EXPECT_EQ(firstToUpper("9 lives"), "9 lives");
    // The text starts with a two-byte UTF-8 letter. It must come back byte for byte, since
    // changing the lead byte alone would break the character.
    EXPECT_EQ(firstToUpper("\xc3\xa9t\xc3\xa9"), "\xc3\xa9t\xc3\xa9");
    EXPECT_EQ(firstToUpper(""), "");
    Color c = color(255, 0, 51);
    EXPECT_FLOAT_EQ(c.r, 1);
    // Channels are given as 0 to 255 and stored as 0 to 1, so 51 / 255 is 0.2.
    EXPECT_FLOAT_EQ(c.b, 0.2f);
}

TEST(ColourCodes, ButtonAndTextPalettes)
{
    EXPECT_EQ(buttonColor(std::nullopt), color(250, 250, 250));
    EXPECT_EQ(buttonColor(std::string("G")), color(80, 215, 138));
    EXPECT_EQ(buttonColor(std::string("T")), (Color{0.2f, 0.2f, 0.2f, 1}));
    // An unknown code gives no colour for a button, while a missing code gives the light default.
    // For text, an unknown code falls back to opaque white, so textColor has a result in both
    // cases.
    EXPECT_FALSE(buttonColor(std::string("Q")).has_value());
    EXPECT_EQ(textColor(std::string("G")), (Color{0.2f, 0.2f, 0.2f, 1}));
    EXPECT_EQ(textColor(std::nullopt), (Color{0.95f, 0.95f, 0.95f, 1}));
    EXPECT_EQ(textColor(std::string("zz")), (Color{1, 1, 1, 1}));
}

// Only startX is given, so the button begins at x -200 but already at its final y of 600. With a
// delay of 0 the flight is under way at 400 ms and must be finished by 850 ms, with the full 720
// degrees turned.
TEST(PictureButton, FliesFromItsStartToItsPlaceAndTurns)
{
    HeadlessApp h;
    Group root;
    Group& b = createPictureButton(h.app(), {.parent = &root,
                                             .shape = SHAPE_CIRCLE_BIG,
                                             .icon = BUTTON_PLAY,
                                             .width = 124,
                                             .height = 124,
                                             .x = 240,
                                             .y = 600,
                                             .colorCode = "G",
                                             .startX = -200,
                                             .delay = 0,
                                             .rotation = 720});
    EXPECT_EQ(b.name, BUTTON_PLAY);
    EXPECT_EQ(b.numChildren(), 2u);
    EXPECT_FLOAT_EQ(b.x, -200);
    EXPECT_FLOAT_EQ(b.y, 600);
    // The flight and the turn together take one stash entry, which is what clearTransitionsStash
    // later works on.
    EXPECT_EQ(h.app().transitionStash.size(), 1u);
    h.stepMs(400);
    EXPECT_GT(b.x, -200);
    EXPECT_LT(b.x, 240);
    h.stepMs(450);
    EXPECT_FLOAT_EQ(b.x, 240);
    EXPECT_FLOAT_EQ(b.rotation, 720);
}

TEST(PictureButton, WithoutStartStandsInPlaceAndTCodeTintsDarkPlateLightIcon)
{
    HeadlessApp h;
    Group root;
    Group& b = createPictureButton(h.app(), {.parent = &root,
                                             .shape = SHAPE_CIRCLE,
                                             .icon = BUTTON_BACK,
                                             .width = 80,
                                             .height = 80,
                                             .x = 55,
                                             .y = 55,
                                             .colorCode = "T",
                                             .delay = 0,
                                             .rotation = 360});
    EXPECT_FLOAT_EQ(b.x, 55);
    // Child 0 is the plate and child 1 the icon drawn over it, so their order matters to these
    // checks.
    EXPECT_FLOAT_EQ(b.child(0).color.r, 0.2f);
    EXPECT_FLOAT_EQ(b.child(1).color.b, 0.98f);
    h.stepMs(400);
    EXPECT_FLOAT_EQ(b.x, 55);
    // The turn does not depend on a start position: x stays at 55 while the rotation runs.
    EXPECT_GT(b.rotation, 0);
}

TEST(ZoomPicture, PulsesBetween097And104AndStopsWhenDone)
{
    HeadlessApp h;
    Group root;
    Image& img = createPictureButtonOld(
        h.app(),
        {.parent = &root, .image = BUTTON_OK, .width = 90, .height = 90, .pulseTime = 1000, .delay = 0});
    // The picture starts at almost no size and first zooms past its normal scale to 1.1; the pulse
    // then swings down to 0.97 and up to 1.04.
    EXPECT_LT(img.xScale, 0.001f);
    // The steps land on the frames where the zoom and each 1300 ms leg end.
    h.stepMs(800);
    EXPECT_NEAR(img.xScale, 1.1f, 1e-4);
    h.stepMs(1300);
    EXPECT_NEAR(img.xScale, 0.97f, 1e-4);
    h.stepMs(1300);
    EXPECT_NEAR(img.xScale, 1.04f, 1e-4);
    // By now 3400 ms have passed and a new leg has just begun, so setting done takes effect only
    // once that leg runs out at 4700 ms.
    img.done = true;
    h.stepMs(1301); // the leg under way still ends
    float settled = img.xScale;
    // This wait is longer than two 1300 ms legs, giving a pulse that was still running time to
    // change the scale.
    h.stepMs(3000);
    EXPECT_FLOAT_EQ(img.xScale, settled);
}

TEST(ZoomPicture, WithoutPulseEndsAtScaleOne)
{
    HeadlessApp h;
    Group root;
    Image& img = createPictureButtonOld(
        h.app(),
        {.parent = &root, .image = IMAGE_MSGBOX, .width = 423, .height = 262, .pulse = false, .delay = 0});
    h.stepMs(3000);
    EXPECT_FLOAT_EQ(img.xScale, 1);
}

namespace
{
// Returns the wrapped lines in child order. A null block gives an empty list, and the cast relies
// on each child of the block being a Text.
std::vector<std::string> lines(const Group* block)
{
    std::vector<std::string> out;
    for (size_t i = 0; block && i < block->numChildren(); ++i)
        out.push_back(static_cast<const Text&>(block->child(i)).text());
    return out;
}
} // namespace

TEST(WordWrap, ParagraphsLongWordsAndHyphens)
{
    HeadlessApp h;
    Group root;
    Color white{1, 1, 1, 1};
    EXPECT_EQ(autoWrappedText(root, "", FONT7, 20, white, 200), nullptr);
    // The empty paragraph between the two newlines adds no line of its own.
    EXPECT_EQ(lines(autoWrappedText(root, "one\n\ntwo", FONT7, 20, white, 200)),
              (std::vector<std::string>{"one", "two"}));
    float wide = measureText(FONT7, 20, "Supercalifragilistic").x;
    // The limit is one unit less than the long word needs. The word is not split but gets a line
    // to itself, and the line before it keeps its trailing space.
    EXPECT_EQ(lines(autoWrappedText(root, "a Supercalifragilistic b", FONT7, 20, white, wide - 1)),
              (std::vector<std::string>{"a ", "Supercalifragilistic", "b"}));
    float jumpWidth = measureText(FONT7, 20, "jump-").x;
    // The width leaves room for "jump-" and one unit more, so the break falls after the hyphen,
    // which stays on the first line.
    EXPECT_EQ(lines(autoWrappedText(root, "jump-start", FONT7, 20, white, jumpWidth + 1)),
              (std::vector<std::string>{"jump-", "start"}));
    Group* block = autoWrappedText(root, "first line here\nsecond", FONT7, 20, white, 1000);
    ASSERT_EQ(block->numChildren(), 2u);
    // At 1000 units wide only the newline breaks the text, and the second line sits 0.95 of the
    // font size lower, here 19.
    EXPECT_FLOAT_EQ(block->child(1).y, 0.95f * 20);
}

TEST(LoadingIndicator, LifecycleKeepsOneAndSwallowsTouches)
{
    HeadlessApp h;
    App& app = h.app();
    showLoading(app, "first");
    showLoading(app, "second");
    ASSERT_TRUE(app.loadingPage);
    EXPECT_EQ(h.engine().topLayer().numChildren(), 1u);
    // The second call neither replaces the indicator nor changes its text while one is showing.
    EXPECT_EQ(static_cast<Text&>(app.loadingPage->child(1)).text(), "first");

    // A tap without remove-on-tap does nothing and reaches nothing below.
    bool below = false;
    auto under = std::make_unique<Rect>(2000, 2000);
    // The handler both records the touch and reports it as handled, so below stays false only if
    // the indicator took the touch first.
    under->touch = [&](const TouchEvent&) { return below = true; };
    h.engine().sceneLayer().insert(std::move(under));
    h.stepMs(600);
    h.engine().touch(1, TouchEvent::Phase::Began, 240, 400);
    EXPECT_FALSE(below);
    EXPECT_TRUE(app.loadingPage);

    // Removed and shown again within the fade: nothing is left when the fade ends.
    removeLoading(app);
    h.stepMs(200);
    showLoading(app, "third");
    removeLoading(app);
    h.stepMs(600);
    EXPECT_FALSE(app.loadingPage);
    // The pointer and the layer are checked separately, because a cleared loadingPage alone would
    // not show that the indicator's group had left the layer.
    EXPECT_EQ(h.engine().topLayer().numChildren(), 0u);
}

TEST(LoadingIndicator, RemoveOnTapRemovesIt)
{
    HeadlessApp h;
    showLoading(h.app(), CONNECTING, {}, true);
    h.stepMs(600);
    // The touch lands near the corner, so removal does not need a hit on the middle of the screen.
    h.engine().touch(1, TouchEvent::Phase::Began, 10, 10);
    h.stepMs(600);
    EXPECT_FALSE(h.app().loadingPage);
}

TEST(Stashes, ClearingCancelsEverythingTheSceneStarted)
{
    HeadlessApp h;
    App& app = h.app();
    Rect r(10, 10);
    int fired = 0;
    app.stashTimer(100, [&] { ++fired; });
    app.stashTween(r, {.to = {.x = 100}, .time = 100});
    removeTimers(app);
    clearTransitionsStash(app);
    // Both the timer and the tween would have ended at 100 ms, so 300 ms is enough for an
    // uncancelled one to show up.
    h.stepMs(300);
    EXPECT_EQ(fired, 0);
    EXPECT_FLOAT_EQ(r.x, 0);
    EXPECT_TRUE(app.timerStash.empty());
    EXPECT_TRUE(app.transitionStash.empty());
}

TEST(WidgetsOnScreen, ButtonsPicturesTextsAndTheIndicatorAreDrawn)
{
    HeadlessApp h;
    App& app = h.app();
    Group& scene = h.engine().sceneLayer().insert(std::make_unique<Group>());
    createPictureButton(app, {.parent = &scene,
                              .shape = SHAPE_CIRCLE_BIG,
                              .icon = BUTTON_PLAY,
                              .width = 124,
                              .height = 124,
                              .x = 240,
                              .y = 620,
                              .colorCode = "G",
                              .startX = -100,
                              .delay = 0,
                              .rotation = 720});
    createPictureButton(app, {.parent = &scene,
                              .shape = SHAPE_SQUARE,
                              .icon = BUTTON_LEADERBOARD,
                              .width = 100,
                              .height = 100,
                              .x = 120,
                              .y = 760,
                              .colorCode = "B",
                              .delay = 0});
    createPictureButton(app, {.parent = &scene,
                              .shape = SHAPE_CIRCLE,
                              .icon = BUTTON_BACK,
                              .width = 80,
                              .height = 80,
                              .x = 55,
                              .y = 55,
                              .colorCode = "T",
                              .delay = 0});
    createPictureButtonOld(app, {.parent = &scene,
                                 .image = BUTTON_OK,
                                 .width = 90,
                                 .height = 90,
                                 .x = 360,
                                 .y = 760,
                                 .pulseTime = 700,
                                 .delay = 0});
    Group* text = autoWrappedText(scene, "Tap a half of the screen to make its hero jump away from the line.",
                                  FONT7, 30, color(250, 250, 250), 380);
    text->x = 240;
    text->y = 300;
    createText(&scene, "Best: 442", 40, FONT7, 240, 420, "C", "O");
    h.stepMs(400);
    TempDir shots;
    ASSERT_TRUE(h.engine().shot(shots.path(), "widgets"));
    showLoading(app);
    h.stepMs(600);
    ASSERT_TRUE(h.engine().shot(shots.path(), "loading"));
    // Setting this variable to an existing directory keeps the two pictures for viewing. copy_file
    // does not create directories and throws on failure, so a wrong path fails the test.
    if (const char* keep = std::getenv("MIRRORHOP_KEEP_SHOTS"))
    {
        std::filesystem::copy_file(shots.path() + "/widgets.png", std::string(keep) + "/widgets.png",
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::copy_file(shots.path() + "/loading.png", std::string(keep) + "/loading.png",
                                   std::filesystem::copy_options::overwrite_existing);
    }
    // The display tree beside the picture names the button by its icon.
    std::ifstream tree(shots.path() + "/widgets.json");
    // A tree file that could not be opened reads as an empty string, so the search below fails in
    // that case too.
    std::string json((std::istreambuf_iterator<char>(tree)), {});
    EXPECT_NE(json.find(BUTTON_LEADERBOARD), std::string::npos);
}

TEST(InputBox, SubmitMovesToTheNextBoxThenClosesTheKeyboard)
{
    HeadlessApp h;
    Group root;
    // The password box is created first because the name box needs its address as the box to move
    // to on submit.
    TextField& password = createInputBox(h.app(), 300, 50, 240, 300, true, root);
    TextField& name = createInputBox(h.app(), 300, 50, 240, 200, false, root, &password);
    EXPECT_TRUE(password.isSecure());
    h.engine().setTextFocus(&name, &name);
    h.engine().typeText("Bob");
    h.engine().submitText();
    EXPECT_EQ(h.engine().textFocus(), &password);
    h.engine().typeText("s3cret");
    // The password box was given no next box, so submitting it clears the focus.
    h.engine().submitText();
    EXPECT_EQ(h.engine().textFocus(), nullptr);
    EXPECT_EQ(name.text(), "Bob");
    EXPECT_EQ(password.text(), "s3cret");
}
