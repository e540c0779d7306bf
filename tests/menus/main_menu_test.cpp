/*
 * Plays timed input scripts through the real game and judges the main menu by the trace each run
 * leaves: scene changes, info writes, sounds, alerts and system events. The first number of a
 * script line is its time in milliseconds, and the closing quit ends the run so that its events
 * can be read. A test about stored settings gives the same data directory to two runs, so the
 * second one starts from what the first one saved.
 */
#include "fixtures/game_run.h"

#include <gtest/gtest.h>

using mh::test::GameRun;
using mh::test::GameRunOptions;
using mh::test::runGame;
using mh::test::TempDir;

namespace
{

// Canvas of the harness: 480 x 854, so the centre line is at 427.
const std::string PLAY = "images/icons/play.png";

// Keeps the order of the trace, so index 0 is the earliest write of the key; a key that was not
// written gives an empty vector.
std::vector<nlohmann::json> infoWrites(const GameRun& run, int key)
{
    std::vector<nlohmann::json> out;
    for (const auto& e : run.named("info"))
        if (e["key"] == key)
            out.push_back(e);
    return out;
}

int clicks(const GameRun& run)
{
    int n = 0;
    // The comparison adds 1 for a click and 0 for another sound.
    for (const auto& e : run.named("sound"))
        n += e["name"] == "sndClick";
    return n;
}

} // namespace

TEST(MainMenu, FreshInstallPlayLeadsToHowToPlay)
{
    GameRun run = runGame({.script = "2500 press " + PLAY + "\n3500 quit\n"});
    ASSERT_EQ(run.status, 0) << run.stderrText;
    auto scenes = run.named("scene");
    // Exactly two scenes, so nothing else was opened on the way to how-to-play.
    ASSERT_EQ(scenes.size(), 2u);
    EXPECT_EQ(scenes[0]["name"], "mainMenu");
    EXPECT_EQ(scenes[1]["name"], "howToPlay");
}

TEST(MainMenu, HowToPlayLinkAndTouchesBeforeTheButtonsArrive)
{
    // Aimed by position instead of by name: the middle of the 480 wide canvas, 20 above its lower
    // edge at 854.
    GameRun run = runGame({.script = "2500 tap 240 834\n3500 quit\n"});
    ASSERT_EQ(run.status, 0) << run.stderrText;
    EXPECT_FALSE(run.first("scene", {{"name", "howToPlay"}}).is_null());
}

TEST(MainMenu, SwitchesAreStoredAndSurviveARestart)
{
    TempDir data;
    // Music and effects off; the effects click still plays for the touch that turns them off.
    GameRun first = runGame({.script = "2500 press images/icons/musicOn.png\n"
                                       "2600 press images/icons/sfxOn.png\n"
                                       "2700 press images/icons/sfxOff.png\n"
                                       "2800 press images/icons/sfxOn.png\n"
                                       "3000 quit\n",
                             .dataDir = data.path()});
    ASSERT_EQ(first.status, 0) << first.stderrText;
    ASSERT_EQ(first.named("music").size(), 2u);
    EXPECT_EQ(first.named("music")[0]["on"], true);
    EXPECT_EQ(first.named("music")[1]["on"], false);
    EXPECT_EQ(infoWrites(first, 3).size(), 1u);
    EXPECT_EQ(infoWrites(first, 3)[0]["value"], 0);
    // Three touches of the effects switch store off, on, off, so the next start finds effects off.
    EXPECT_EQ(infoWrites(first, 4).size(), 3u);
    // Clicks: music off, effects off (played before the change), effects on (silent), effects off.
    EXPECT_EQ(clicks(first), 3);

    // The restart plays no music and shows the "off" icons; turning music on starts it from the beginning.
    GameRun second = runGame({.script = "2500 press images/icons/musicOff.png\n"
                                        "2600 press images/icons/sfxOff.png\n"
                                        "3000 quit\n",
                              .dataDir = data.path()});
    ASSERT_EQ(second.status, 0) << second.stderrText;
    ASSERT_EQ(second.named("music").size(), 1u);
    // The only music event must belong to the press at 2500; music begun at startup would come
    // before 2000.
    EXPECT_GT(second.named("music")[0]["t"].get<double>(), 2000);
    ASSERT_EQ(infoWrites(second, 3).size(), 1u);
    EXPECT_EQ(infoWrites(second, 3)[0]["value"], 1);
    ASSERT_EQ(infoWrites(second, 4).size(), 1u);
    EXPECT_EQ(infoWrites(second, 4)[0]["value"], 1);
    EXPECT_EQ(clicks(second), 0); // effects were off before both touches
}

TEST(MainMenu, OfflineLeaderboardAndMoreGamesShowTheNoNetAlert)
{
    GameRun run = runGame({.script = "2500 press images/icons/leaderboard.png\n"
                                     "2600 alert 1\n"
                                     "2700 press images/icons/wall.png\n"
                                     "2800 alert 1\n"
                                     "3000 quit\n"});
    ASSERT_EQ(run.status, 0) << run.stderrText;
    auto alerts = run.named("alert");
    ASSERT_GE(alerts.size(), 2u);
    // Still only the main menu: neither button may change the scene while offline.
    EXPECT_EQ(run.named("scene").size(), 1u);
    EXPECT_TRUE(run.first("todo", {{"what", "myCrossPromotion.show"}}).is_null());
    EXPECT_TRUE(run.first("todo", {{"what", "parseCheckSession"}}).is_null());
}

TEST(MainMenu, BackKeyEndsTheAppOnlyAfterEnter)
{
    GameRun run = runGame({.script = "1 key back\n2000 key back\n3000 quit\n"});
    ASSERT_EQ(run.status, 0) << run.stderrText;
    auto exits = run.named("system");
    int exitCount = 0;
    double exitAt = -1;
    for (const auto& e : exits)
        if (e["event"] == "applicationExit" && exitAt < 0)
        {
            ++exitCount;
            exitAt = e["t"];
        }
    ASSERT_EQ(exitCount, 1);
    // The first exit has to answer the key at 2000. An exit caused by the key at 1 ms would come
    // too early, and one at the script's quit too late.
    EXPECT_GE(exitAt, 2000);
    EXPECT_LT(exitAt, 2100);
}
