#include "app/scenes.h"
#include "fixtures/game_run.h"
#include "fixtures/headless_app.h"

#include <gtest/gtest.h>

using mh::test::GameRun;
using mh::test::GameRunOptions;
using mh::test::runGame;
using mh::test::TempDir;
using nlohmann::json;

namespace
{

// A fresh install: the menu's Play opens how-to-play, whose " GOT IT!!! " opens the tutorial at 4501.
const char* const TO_TUTORIAL = "3000 press images/icons/play.png\n"
                                "4500 press gotIt\n";

GameRun runTutorial(const std::string& script, const std::string& dataDir = "")
{
    GameRunOptions o;
    o.script = std::string(TO_TUTORIAL) + script;
    o.fps = 1000;
    o.dataDir = dataDir;
    return runGame(o);
}

double sceneTime(const GameRun& run, const std::string& name)
{
    json e = run.first("scene", {{"name", name}});
    return e.is_null() ? -1 : e["t"].get<double>();
}

/// Times of the changes of one character to one state.
std::vector<double> stateTimes(const GameRun& run, int side, int state)
{
    std::vector<double> out;
    for (const json& e : run.named("char"))
        if (e["side"] == side && e["state"] == state)
            out.push_back(e["t"].get<double>());
    return out;
}

/// The scene that follows `after` in the trace, or "".
std::string sceneAfter(const GameRun& run, const std::string& after)
{
    bool seen = false;
    for (const json& e : run.named("scene"))
    {
        if (seen)
            return e["name"];
        seen = e["name"] == after;
    }
    return "";
}

} // namespace

// The lesson with taps that must do nothing mixed in: before step 1, on the held character's half, a
// second quick tap in steps 1 and 2, a single tap in step 3, a second tap too late for a high jump in
// step 4, and taps on the field at step 5.
TEST(Tutorial, StepsComeOnTheirTapsAndTimesAndStrayTapsDoNothing)
{
    GameRun run = runTutorial("5500 tap left\n"   // before step 1
                              "6700 tap right\n"  // step 1: Tuk is held
                              "6800 tap left\n"   // step 1: Pim jumps
                              "6850 tap left\n"   // no high jump in step 1
                              "8200 tap left\n"   // step 2: Pim is held
                              "8300 tap right\n"  // step 2: Tuk jumps
                              "9700 tap left\n"   // step 3: a single tap is a normal jump, the step stays
                              "10600 tap left\n"  // step 3: after the landing, a double tap
                              "10700 tap left\n"  //   100 ms later: high jump
                              "12200 tap right\n" // step 4: a tap
                              "12545 tap right\n" //   345 ms later: too late, ignored
                              "13100 tap right\n" // step 4: after the landing, a double tap
                              "13200 tap right\n" //   100 ms later: high jump
                              "15200 tap left\n"  // step 5: nothing
                              "15300 tap right\n"
                              "16000 quit\n");
    ASSERT_EQ(run.status, 0) << run.stderrText;
    const double created = sceneTime(run, "gameTutorial");
    ASSERT_GT(created, 0);

    std::vector<json> steps = run.named("tutorial");
    ASSERT_EQ(steps.size(), 5u);
    for (size_t i = 0; i < steps.size(); ++i)
        EXPECT_EQ(steps[i]["step"], static_cast<int>(i) + 1);

    const std::vector<double> pimRises = stateTimes(run, -1, 2), tukRises = stateTimes(run, 1, 2);
    const std::vector<double> pimHigh = stateTimes(run, -1, 4), tukHigh = stateTimes(run, 1, 4);
    EXPECT_EQ(pimRises, (std::vector<double>{6800, 9700, 10600}));
    EXPECT_EQ(tukRises, (std::vector<double>{8300, 12200, 13100}));
    ASSERT_EQ(pimHigh, (std::vector<double>{10700}));
    ASSERT_EQ(tukHigh, (std::vector<double>{13200}));

    struct Expected
    {
        int step;
        double after;
        double delay;
    } expected[] = {{1, created, 2000},
                    {2, pimRises[0], 1250},
                    {3, tukRises[0], 1250},
                    {4, pimHigh[0], 1300},
                    {5, tukHigh[0], 1300}};
    for (const Expected& e : expected)
        EXPECT_DOUBLE_EQ(steps[static_cast<size_t>(e.step - 1)]["t"].get<double>(), e.after + e.delay)
            << "step " << e.step;

    // At speed 100 the high jump's top comes 540 ms after the first tap of the double tap.
    const std::vector<double> tukFalls = stateTimes(run, 1, 3);
    EXPECT_NE(std::find(tukFalls.begin(), tukFalls.end(), 13100 + 540), tukFalls.end());
    // The jump of step 1 holds Pim at once, so its second tap finds him held.
    const std::vector<double> pimHeld = stateTimes(run, -1, 3);
    EXPECT_NE(std::find(pimHeld.begin(), pimHeld.end(), 6800), pimHeld.end());
}

TEST(Tutorial, BothEndControlsOpenTheGame)
{
    for (const char* control : {"letsGo", "images/icons/play.png"})
    {
        GameRun run = runTutorial("6800 tap left\n"
                                  "8300 tap right\n"
                                  "9700 tap left\n"
                                  "9800 tap left\n"
                                  "11300 tap right\n"
                                  "11400 tap right\n"
                                  "13300 press " +
                                  std::string(control) +
                                  "\n"
                                  "14000 quit\n");
        ASSERT_EQ(run.status, 0) << run.stderrText;
        ASSERT_EQ(run.named("tutorial").size(), 5u) << control;
        EXPECT_EQ(sceneAfter(run, "gameTutorial"), "game") << control;
    }
}

TEST(Tutorial, BackKeyAtAnyStepReturnsToHowToPlay)
{
    struct Case
    {
        const char* what;
        const char* taps;
        size_t stepsSeen;
    } cases[] = {
        {"before step 1", "5500 key back\n", 0},
        {"at step 1", "6600 key back\n", 1},
        {"at step 3", "6800 tap left\n8300 tap right\n9700 key back\n", 3},
        {"at step 5",
         "6800 tap left\n8300 tap right\n9700 tap left\n9800 tap left\n11300 tap right\n"
         "11400 tap right\n13300 key back\n",
         5},
    };
    for (const Case& c : cases)
    {
        GameRun run = runTutorial(std::string(c.taps) + "14000 quit\n");
        ASSERT_EQ(run.status, 0) << run.stderrText;
        EXPECT_EQ(run.named("tutorial").size(), c.stepsSeen) << c.what;
        EXPECT_EQ(sceneAfter(run, "gameTutorial"), "howToPlay") << c.what;
    }
}

// The tutorial counts as an entry like a run does, so after it the menu's Play goes straight to the game.
TEST(Tutorial, CountsAnEntrySoTheMenuSkipsHowToPlayNextTime)
{
    TempDir data;
    GameRun first = runTutorial("5000 key back\n" // back to how-to-play: the visit still counted
                                "6000 quit\n",
                                data.path());
    ASSERT_EQ(first.status, 0) << first.stderrText;
    std::vector<json> writes = first.named("info");
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0]["key"], 5);
    EXPECT_EQ(writes[0]["value"], 1);
    EXPECT_EQ(writes[0]["t"], sceneTime(first, "gameTutorial"));

    GameRunOptions o;
    o.script = "3000 press images/icons/play.png\n4000 quit\n";
    o.dataDir = data.path();
    GameRun second = runGame(o);
    ASSERT_EQ(second.status, 0) << second.stderrText;
    EXPECT_EQ(sceneAfter(second, "mainMenu"), "game");
}

// Desktop play: A (or Left) taps the left half as a finger would.
TEST(Tutorial, KeyboardHalvesTapLikeFingers)
{
    mh::test::HeadlessApp h;
    mh::App& app = h.app();
    mh::registerGameScenes(app);
    mh::registerMenuScenes(app);
    std::vector<json> events;
    app.engine.trace().sink = [&](const std::string& line) { events.push_back(json::parse(line)); };
    app.engine.scenes().gotoScene(mh::SCENE_TUTORIAL);
    h.stepMs(2100); // step 1: Pim's turn
    app.engine.key("down", "a");
    app.engine.key("up", "a");
    h.stepMs(20);
    auto rising = [&](int side)
    {
        return std::count_if(events.begin(), events.end(),
                             [&](const json& e)
                             { return e["ev"] == "char" && e["side"] == side && e["state"] == 2; });
    };
    EXPECT_EQ(rising(-1), 1);
    EXPECT_EQ(rising(1), 0);
}
