/*
 * Checks the how-to-play page from outside and from within. The first tests run a script through
 * runHowToPlay and then read either the order of scenes in the trace or the object tree saved with
 * a screenshot. The last one opens the page in a HeadlessApp and follows the two characters as
 * they jump. The scripted tests depend on a fresh data folder, since that is what makes Play lead
 * to this page.
 */
#include "app/scenes.h"
#include "fixtures/game_run.h"
#include "fixtures/headless_app.h"

#include <fstream>

#include <gtest/gtest.h>

using mh::test::GameRun;
using mh::test::GameRunOptions;
using mh::test::runGame;
using mh::test::TempDir;
using nlohmann::json;

namespace
{

// A fresh install: the menu's Play opens how-to-play at 3001; its Play button has flown in by 4301.
GameRun runHowToPlay(const std::string& script, const std::string& shotsDir = "")
{
    GameRunOptions o;
    // The given lines are appended after time 3000, and script times must not go backwards, so a
    // caller's times have to be 3000 or later.
    o.script = "3000 press images/icons/play.png\n" + script;
    o.fps = 1000;
    if (!shotsDir.empty())
        o.extraArgs = {"--shots", shotsDir};
    return runGame(o);
}

std::string sceneAfter(const GameRun& run, const std::string& after)
{
    // Returns the scene right after the first one named after. The result is empty if that scene
    // did not occur or was the last.
    bool seen = false;
    for (const json& e : run.named("scene"))
    {
        if (seen)
            return e["name"];
        seen = e["name"] == after;
    }
    return "";
}

// Searches depth first and tests a node before its children, so the outermost match wins. A null
// json means not found.
json findNamed(const json& node, const std::string& name)
{
    if (node.value("name", "") == name)
        return node;
    for (const json& child : node.value("children", json::array()))
        if (json found = findNamed(child, name); !found.is_null())
            return found;
    return nullptr;
}

} // namespace

TEST(HowToPlay, BothControlsOpenTheTutorialAndBackGoesToTheMenu)
{
    struct Case
    {
        const char* command;
        const char* next;
    } cases[] = {
        {"press gotIt", "gameTutorial"},
        {"press images/icons/play.png", "gameTutorial"},
        {"key back", "mainMenu"},
    };
    for (const Case& c : cases)
    {
        // 4500 is later than 4301, when the Play button is in place, and the 700 ms before quit
        // leave time for the next scene to be traced.
        GameRun run = runHowToPlay("4500 " + std::string(c.command) + "\n5200 quit\n");
        ASSERT_EQ(run.status, 0) << run.stderrText;
        EXPECT_EQ(sceneAfter(run, "howToPlay"), c.next) << c.command;
        if (std::string(c.next) == "mainMenu")
        {
            EXPECT_TRUE(run.named("info").empty()) << "the page itself counts no entry";
        }
    }
}

TEST(HowToPlay, BonusCountShowsTheBonusTarget)
{
    TempDir shots;
    GameRun run = runHowToPlay("4000 shot page\n4001 quit\n", shots.path());
    ASSERT_EQ(run.status, 0) << run.stderrText;
    std::ifstream file(shots.path() + "/page.json");
    // With exceptions turned off, a missing or broken file gives a discarded value, which the next
    // check reports as an ordinary failure.
    json tree = json::parse(file, nullptr, false);
    ASSERT_FALSE(tree.is_discarded());
    json count = findNamed(tree, "bonusCount");
    ASSERT_FALSE(count.is_null());
    EXPECT_EQ(count["text"], "50");
}

// Tuk (left, " TAP ") jumps 60 above the floor, Pim (right, " DOUBLE TAP ") twice as high; both land
// back on the floor.
TEST(HowToPlay, RightCharacterJumpsTwiceAsHighAsTheLeft)
{
    mh::test::HeadlessApp h;
    mh::App& app = h.app();
    mh::registerGameScenes(app);
    mh::registerMenuScenes(app);
    app.engine.scenes().gotoScene(mh::SCENE_HOW_TO_PLAY);
    h.stepMs(20);

    mh::Group* tuk = nullptr;
    mh::Group* pim = nullptr;
    mh::forEachObject(app.engine.sceneLayer(),
                      [&](mh::DisplayObject& o)
                      {
                          // The type has to be checked before the cast, because static_cast would
                          // accept other kinds of object without complaint.
                          if (o.type() != mh::ObjectType::Image)
                              return;
                          const std::string& path = static_cast<mh::Image&>(o).path();
                          // The characters are recognised by the picture of their body, and the
                          // parent group is kept because it is what moves.
                          if (path == mh::ART_TUK.body)
                              tuk = o.parent();
                          else if (path == mh::ART_PIM.body)
                              pim = o.parent();
                      });
    ASSERT_TRUE(tuk && pim);
    EXPECT_LT(tuk->x, app.Global.screenWidth / 2);
    EXPECT_GT(pim->x, app.Global.screenWidth / 2);

    const float floorY = app.Global.screenHeight / 2 - 162;
    h.stepMs(2500); // both have dropped onto the floor
    EXPECT_FLOAT_EQ(tuk->y, floorY);
    EXPECT_FLOAT_EQ(pim->y, floorY);
    float tukTop = floorY, pimTop = floorY;
    // 2400 steps of 5 ms make 12 seconds, enough for both characters to show a full jump.
    for (int i = 0; i < 12000 / 5; ++i)
    {
        h.stepMs(5);
        // y grows downwards, so the smallest value is the highest point.
        tukTop = std::min(tukTop, tuk->y);
        pimTop = std::min(pimTop, pim->y);
    }
    // Looking every 5 ms can miss the exact top, hence the margins, which are doubled for the jump
    // that is twice as high.
    EXPECT_NEAR(floorY - tukTop, 60, 1.5);
    EXPECT_NEAR(floorY - pimTop, 120, 3);
}
