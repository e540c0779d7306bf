/*
 * Enters the result scene with a run's counts and checks the texts on the board, the total, the
 * choice between a new best and the personal best, and what the score table holds afterwards.
 * showResult stores an old best, listens to the trace, opens the scene and gathers its texts.
 * Tests that need other timing or several visits drive the scene themselves, and one plays a run
 * through the game to reach the board. Two tests disturb the database through a second SQLite
 * connection before the scene uses it. The trace sink has to be in place before the scene is
 * entered, or early events are missed.
 */
#include "app/run_counts.h"
#include "app/scenes.h"
#include "fixtures/headless_app.h"
#include "platform/harness/harness.h"
#include "store/local_store.h"

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace mh;
using mh::test::HeadlessApp;

namespace
{

// What one visit to the scene left behind. result stays null if no result event came, and scores
// holds one entry for each score event, so its size tells whether a best was written.
struct ResultSeen
{
    std::vector<std::string> texts;
    nlohmann::json result;
    std::vector<nlohmann::json> scores;
    bool has(const std::string& t) const { return std::find(texts.begin(), texts.end(), t) != texts.end(); }
};

// Enters the result scene with the given weighted counters against a stored best, as the game leaves them.
ResultSeen showResult(HeadlessApp& h, int time, int stars, int squares, long long storedBest)
{
    App& app = h.app();
    registerMenuScenes(app);
    // Zero means no stored best: nothing is written, and the player has no row unless the test
    // made one.
    if (storedBest > 0)
        app.db.updateScoreLocal("unknown", storedBest);
    ResultSeen seen;
    h.engine().trace().sink = [&](const std::string& line)
    {
        auto j = nlohmann::json::parse(line);
        if (j["ev"] == "result")
            seen.result = j;
        if (j["ev"] == "score")
            seen.scores.push_back(j);
    };
    // The game hands over its plain counts; the board weights them.
    const RunCounts counts{time / COUNTER_WEIGHTS.time, stars / COUNTER_WEIGHTS.stars,
                           squares / COUNTER_WEIGHTS.squares};
    h.engine().scenes().gotoScene(SCENE_DECLARE_RESULT, ANIM_FADE, 500, {{"counts", counts}});
    // Steps past the 500 ms fade before the current scene's texts are read.
    h.stepMs(600);
    forEachObject(h.engine().scenes().current()->view(),
                  [&](DisplayObject& o)
                  {
                      if (o.type() == ObjectType::Text)
                          seen.texts.push_back(static_cast<Text&>(o).text());
                  });
    // The sink refers to the local seen, so it must go before this function returns; a caller may
    // keep stepping the same app for minutes.
    h.engine().trace().sink = {};
    return seen;
}

} // namespace

// The total is the sum of the weighted parts: 4*10 + 3*5 + 3*3 = 40 + 15 + 9 = 64. A counter of
// zero still shows its breakdown, as "0*5".
TEST(ResultBoard, ShowsBreakdownsPointsAndTotal)
{
    struct Case
    {
        int time, stars, squares;
        std::vector<std::string> shown;
        long long total;
    } cases[] = {
        {40, 15, 9, {"4*10", "3*5", "3*3", "40", "15", "9", "64"}, 64},
        // A run left with the back key after 37 clock seconds.
        {370, 0, 0, {"37*10", "370", "0*5", "0*3"}, 370},
    };
    for (const Case& c : cases)
    {
        HeadlessApp h;
        ResultSeen seen = showResult(h, c.time, c.stars, c.squares, 0);
        for (const std::string& t : c.shown)
            EXPECT_TRUE(seen.has(t)) << t << " for time " << c.time;
        EXPECT_EQ(seen.result["total"], c.total);
    }
}

// The run's total is 64 in each case. Against 30 it wins; against 64 it does not, because a tie
// keeps the old best.
TEST(ResultBest, OnlyATotalAboveTheStoredBestIsANewBest)
{
    struct Case
    {
        long long stored;
        bool newBest;
        std::string headline;
    } cases[] = {
        {30, true, "NEW HIGHSCORE!"},
        {64, false, "PERSONAL BEST: 64"},
        {100, false, "PERSONAL BEST: 100"},
    };
    for (const Case& c : cases)
    {
        HeadlessApp h;
        ResultSeen seen = showResult(h, 40, 15, 9, c.stored);
        EXPECT_EQ(seen.result["newBest"], c.newBest) << c.stored;
        // The event reports the best from before this run, so the first case gives 30 here
        // although the table reads 64 afterwards.
        EXPECT_EQ(seen.result["best"], c.stored);
        EXPECT_TRUE(seen.has(c.headline)) << c.stored;
        EXPECT_EQ(seen.has(" INVITE FRIENDS "), !c.newBest);
        EXPECT_EQ(h.app().db.readScore("unknown"), c.newBest ? 64 : c.stored);
        EXPECT_EQ(seen.scores.size(), c.newBest ? 1u : 0u);
    }
}

// With no row the best counts as 0 and is shown as such, unlike a best that cannot be read, which
// is tested further down.
TEST(ResultBest, ZeroAgainstZeroIsNoNewBest)
{
    HeadlessApp h;
    ResultSeen seen = showResult(h, 0, 0, 0, 0);
    EXPECT_EQ(seen.result["newBest"], false);
    EXPECT_TRUE(seen.has("PERSONAL BEST: 0"));
    EXPECT_TRUE(seen.scores.empty());
}

TEST(ResultBest, SignedInPlayerKeepsTheirOwnRow)
{
    HeadlessApp h;
    // Set before the scene is entered, so that the result is compared and saved under this id. The
    // best of 0 shows that the anonymous 500 is not used for a player without a row.
    h.app().me.id = "p42";
    ResultSeen seen = showResult(h, 40, 15, 9, 500); // 500 is the anonymous best
    EXPECT_EQ(seen.result["best"], 0);
    EXPECT_EQ(h.app().db.readScore("p42"), 64);
    EXPECT_EQ(h.app().db.readScore("unknown"), 500);
}

TEST(ResultShareRow, ComesAfter2500MsOrAfterTheCaptionFlight)
{
    for (bool newBest : {false, true})
    {
        HeadlessApp h;
        registerMenuScenes(h.app());
        // The run below has a time count of 10, worth 100 points, so it beats 0 and loses to 1000.
        h.app().db.updateScoreLocal("unknown", newBest ? 0 : 1000);
        h.app().info[INFO_ENTER] = 5;
        double shownAt = -1;
        h.engine().trace().sink = [&](const std::string& line)
        {
            if (line.find("\"share-row\"") != std::string::npos)
                shownAt = nlohmann::json::parse(line)["t"];
        };
        // No transition and no fade time, so the delay measured starts close to the scene's
        // creation; the 20 ms step before created is read fits within the tolerance of 40.
        h.engine().scenes().gotoScene(SCENE_DECLARE_RESULT, SceneEffect::None, 0,
                                      {{"counts", RunCounts{10}}});
        h.stepMs(20);
        double created = h.engine().now();
        // Longer than the later of the two delays, 7700 ms.
        h.stepMs(9000);
        ASSERT_GE(shownAt, 0) << newBest;
        EXPECT_NEAR(shownAt - created, newBest ? 7700 : 2500, 40) << newBest;
    }
}

TEST(ResultBoard, BackKeyAfter37ClockSecondsShows370ForTime)
{
    // Declared outside the block because the directories must outlive both the run and the reading
    // of the shot. The store lives inside it, so that it is gone before the game opens the same
    // data.
    mh::test::TempDir data, shots;
    {
        // A player who has started a run before goes from Play straight into the game.
        LocalStore store;
        ASSERT_TRUE(store.openDB(data.path(), MIRRORHOP_ASSETS_DIR));
        InfoArray info;
        // Reads the whole array first, so that writing it back changes just the one entry.
        store.readInfo(info);
        info[INFO_ENTER] = 1;
        store.updateInfo(info);
    }
    // The bot presses Play at 1500 ms; the clock starts 1750 ms into the game and reads 37 after 36 more
    // seconds.
    auto run = mh::test::runGame({.script = "39600 key back\n40200 shot result\n40300 quit\n",
                                  .dataDir = data.path(),
                                  .extraArgs = {"--autoplay", "--shots", shots.path()},
                                  .fps = 1000});
    ASSERT_EQ(run.status, 0) << run.stderrText;
    auto over = run.first("run-over");
    ASSERT_FALSE(over.is_null());
    EXPECT_EQ(over["time"], 370);
    auto result = run.first("result");
    ASSERT_FALSE(result.is_null());
    // The run-over event carries weighted values, 370 and not 37, so they add up to the total
    // without further multiplying.
    EXPECT_EQ(result["total"],
              over["time"].get<int>() + over["stars"].get<int>() + over["squares"].get<int>());

    std::vector<std::string> texts;
    // A std::function, because the lambda calls itself by name to go down the tree. The defaults
    // given to value() let objects without a type, text or children pass.
    std::function<void(const nlohmann::json&)> walk = [&](const nlohmann::json& o)
    {
        if (o.value("type", "") == "text")
            texts.push_back(o.value("text", ""));
        for (const auto& c : o.value("children", nlohmann::json::array()))
            walk(c);
    };
    walk(nlohmann::json::parse(std::ifstream(shots.path() + "/result.json")));
    for (const std::string& t :
         {std::string("37*10"), std::string("370"), std::to_string(result["total"].get<int>())})
        EXPECT_NE(std::find(texts.begin(), texts.end(), t), texts.end()) << t;
}

TEST(ResultStashes, StayShortWhileTheCharactersHopForMinutes)
{
    // Every hop stashes a timer and tweens; the handles of those that finished must not pile up.
    HeadlessApp h;
    showResult(h, 30, 10, 20, 0);
    App& app = h.app();
    size_t timers = 0, tweens = 0;
    for (int minute = 0; minute < 10; ++minute)
    {
        h.stepMs(60000);
        // Sampled at the end of each minute. Handles that were never dropped would add up over ten
        // minutes and pass the limit, while those of running hops stay few.
        timers = std::max(timers, app.timerStash.size());
        tweens = std::max(tweens, app.transitionStash.size());
    }
    EXPECT_EQ(h.engine().scenes().currentName(), SCENE_DECLARE_RESULT);
    EXPECT_LE(timers, 64u);
    EXPECT_LE(tweens, 64u);
    // Without this, a scene that had stopped moving would pass the two limits above.
    EXPECT_GE(h.engine().timers().running(), 1u) << "the characters stopped hopping";
}

TEST(ResultBest, ABestThatCannotBeReadIsNeitherShownNorOverwritten)
{
    HeadlessApp h;
    h.app().db.updateScoreLocal("unknown", 5000);
    // The scores table cannot be read for this run (another process dropped it, a disk fault).
    sqlite3* other = nullptr;
    sqlite3_open(h.app().db.path().c_str(), &other);
    // The rename goes through a second connection while the app's own stays open, so the app meets
    // the missing table when it next reads.
    sqlite3_exec(other, "ALTER TABLE USERS RENAME TO USERS_AWAY", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    // The stored best is given as 0 so that showResult does not try to write to the missing table;
    // the 5000 was saved before the rename.
    ResultSeen seen = showResult(h, 40, 15, 9, 0);
    EXPECT_EQ(seen.result["newBest"], false);
    // Null tells an unreadable best from a player who has none, for whom the event gives 0.
    EXPECT_TRUE(seen.result["best"].is_null());
    EXPECT_TRUE(seen.scores.empty()) << "no best is written over one that could not be read";
    EXPECT_FALSE(seen.has("NEW HIGHSCORE!"));
    EXPECT_FALSE(seen.has("PERSONAL BEST: 0"));
}

TEST(ResultBest, AFullDiskStillRaisesTheBestInMemoryAndTellsThePlayerOnce)
{
    HeadlessApp h;
    registerMenuScenes(h.app());
    // Every write of a best score fails the way a full disk does.
    sqlite3* other = nullptr;
    sqlite3_open(h.app().db.path().c_str(), &other);
    // The triggers abort inserts and updates but leave reads working, so the scene can still look
    // up a best and fails only when it saves one.
    sqlite3_exec(other,
                 "CREATE TRIGGER fullIns BEFORE INSERT ON USERS BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;"
                 "CREATE TRIGGER fullUpd BEFORE UPDATE ON USERS BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;",
                 nullptr, nullptr, nullptr);
    sqlite3_close(other);
    int alerts = 0;
    std::vector<bool> newBests;
    h.engine().trace().sink = [&](const std::string& line)
    {
        auto j = nlohmann::json::parse(line);
        // The comparison gives 0 or 1, which is added to the count.
        alerts += j["ev"] == "alert" && j.dump().find("cannot be saved") != std::string::npos;
        if (j["ev"] == "result")
            newBests.push_back(j["newBest"]);
    };
    // Totals 64, 30, 128 and 64 again: only the first and the third are new bests.
    for (const RunCounts counts : {RunCounts{4, 3, 3}, RunCounts{3, 0, 0}, RunCounts{8, 6, 6}, RunCounts{4, 3, 3}})
    {
        h.engine().scenes().gotoScene(SCENE_DECLARE_RESULT, ANIM_FADE, 0, {{"counts", counts}});
        h.stepMs(600);
    }
    h.engine().trace().sink = {};
    // The last 64 is no new best because the 128 before it is remembered, although neither write
    // reached the table. Were it forgotten, the fourth visit would be compared with an empty table
    // and win.
    EXPECT_EQ(newBests, (std::vector<bool>{true, false, true, false}));
    // Two saves fail, for 64 and for 128, but the player is told once.
    EXPECT_EQ(alerts, 1);
    // The value can come only from memory, since the triggers keep it out of the table.
    EXPECT_EQ(h.app().db.readScore("unknown"), 128);
}
