/*
 * Drives the rating prompt through a headless app with touches and stepped time, and checks when
 * it opens, what its buttons do and what gets stored. The tests start it by calling maybeShow or
 * show, or by entering the result scene, then step the clock and look for its layer by name on the
 * top layer. The run count in app.info decides whether maybeShow offers, while a separate readInfo
 * shows what reached the database, so the two can differ.
 */
#include "app/run_counts.h"
#include "app/scenes.h"
#include "fixtures/headless_app.h"
#include "platform/harness/harness.h"
#include "social/rate_prompt.h"

#include <gtest/gtest.h>

using namespace mh;
using mh::test::HeadlessApp;

namespace
{

// Presses and lifts one finger at the centre of the named object, then steps 50 ms so the button's
// action can run. The ASSERT leaves only this helper, so the calling test goes on after a missing
// button.
void release(HeadlessApp& h, const char* name)
{
    DisplayObject* b = findTopMost(h.engine().stage(), name);
    ASSERT_NE(b, nullptr) << name;
    Bounds r = b->worldBounds();
    float x = (r.xMin + r.xMax) / 2, y = (r.yMin + r.yMax) / 2;
    h.engine().touch(5, TouchEvent::Phase::Began, x, y);
    h.engine().touch(5, TouchEvent::Phase::Ended, x, y);
    h.stepMs(50);
}

bool isOpen(HeadlessApp& h)
{
    return findTopMost(h.engine().topLayer(), myRate::RATE_LAYER) != nullptr;
}

} // namespace

TEST(RatePrompt, OffersAtEveryTwentiethRunUntilRated)
{
    HeadlessApp h;
    App& app = h.app();
    struct Case
    {
        int enter;
        bool opens;
    } cases[] = {{20, true}, {21, false}, {39, false}, {40, true}, {41, false}};
    for (const Case& c : cases)
    {
        app.info[INFO_ENTER] = c.enter;
        EXPECT_EQ(myRate::maybeShow(app), c.opens) << c.enter;
        // An offer adds one to the count in memory: 20 becomes 21, so asking again in the same run
        // does not offer twice. Without an offer the count stays as it was.
        EXPECT_EQ(app.info[INFO_ENTER], c.opens ? c.enter + 1 : c.enter) << c.enter;
        h.stepMs(1600);
        EXPECT_EQ(isOpen(h), c.opens) << c.enter;
        EXPECT_EQ(app.isCreateScene, c.opens) << c.enter;
        if (c.opens)
            release(h, "Not now");
        EXPECT_FALSE(isOpen(h));
        EXPECT_FALSE(app.isCreateScene);
    }
    // Not now stores nothing; the count bumped in memory only.
    InfoArray stored;
    app.db.readInfo(stored);
    EXPECT_EQ(stored[INFO_RATED], 0);
    EXPECT_NE(stored[INFO_ENTER], 41);
}

TEST(RatePrompt, TheButtonsPlatesKeepTheirRoundCorners)
{
    HeadlessApp h;
    myRate::show(h.app());
    h.stepMs(1600);
    int plates = 0;
    forEachObject(*findTopMost(h.engine().topLayer(), myRate::RATE_LAYER),
                  [&](DisplayObject& o)
                  {
                      if (o.type() == ObjectType::Image && static_cast<Image&>(o).path() == SHAPE_SQUARE)
                      {
                          ++plates;
                          EXPECT_GT(static_cast<Image&>(o).sliceInset, 0) << "stretched, not nine-slice";
                      }
                  });
    // The count also guards the check above, which would never run if no plate were found.
    EXPECT_EQ(plates, 2);
}

TEST(RatePrompt, RatingIsStoredOpensTheStoreAndEndsTheOffers)
{
    HeadlessApp h;
    App& app = h.app();
    std::vector<std::string> events;
    h.engine().trace().sink = [&](const std::string& line)
    { events.push_back(nlohmann::json::parse(line)["ev"]); };
    myRate::show(app);
    h.stepMs(100);
    release(h, "Rate the game");
    EXPECT_FALSE(isOpen(h));
    InfoArray stored;
    app.db.readInfo(stored);
    EXPECT_EQ(stored[INFO_RATED], 1);
    EXPECT_NE(std::find(events.begin(), events.end(), "open-url"), events.end());
    // 60 is a multiple of twenty and would offer by itself, so only the rating can hold it back.
    app.info[INFO_ENTER] = 60;
    EXPECT_FALSE(myRate::maybeShow(app));
}

TEST(RatePrompt, ResultSceneOffersItOnlyWithoutANewBest)
{
    for (bool newBest : {false, true})
    {
        HeadlessApp h;
        App& app = h.app();
        registerMenuScenes(app);
        // The run is compared with this stored best of 100. A count of 5 stays below it and a
        // count of 20 beats it.
        app.db.updateScoreLocal("unknown", 100);
        app.info[INFO_ENTER] = 20;
        app.engine.scenes().gotoScene(SCENE_DECLARE_RESULT, ANIM_FADE, 500,
                                      {{"counts", RunCounts{newBest ? 20 : 5}}});
        h.stepMs(700);
        EXPECT_EQ(isOpen(h), !newBest) << newBest;
        EXPECT_EQ(app.isCreateScene, !newBest) << newBest;
        EXPECT_EQ(app.info[INFO_ENTER], newBest ? 20 : 21);
    }
}
