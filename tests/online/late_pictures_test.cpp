// Profile pictures that arrive after their list was replaced: the downloads run on while the player
// switches the view, and only the list on screen gets its picture. The game's own HTTP, not the
// harness's (which waits for every reply within the step), so a reply can come late.
#include "app/scenes.h"
#include "online/scene_fixture.h"
#include "platform/harness/harness.h"
#include "platform/backends/video/renderer.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace
{
using namespace mh;
using namespace mh::test;

TEST(LeaderboardPictures, ALatePictureOfAnEarlierListIsNotPlacedOnTheNewOne)
{
    OnlineGame game; // the server, and the stand-in for the pictures' address
    std::ifstream jpeg(std::string(MIRRORHOP_ASSETS_DIR) + "/images/flags/136.jpg", std::ios::binary);
    std::stringstream bytes;
    bytes << jpeg.rdbuf();
    game.pictures.answers(std::string("/") + PICTURE_ID + "/picture", {{200, bytes.str(), 2500}});
    game.addPlayer("90000000000002", "Pictured", 800, PICTURE_ID);
    const std::string key =
        game.send("createUser.php",
                  "id=90000000000001&player1=Me&country=136&fbID=NULL&pwd=" + std::string(32, 'a'))
            .second;

    OnlineApp online(game.server.url());
    App& app = online.app();
    app.settings.set("GRAPH_URL", game.pictures.url("/"));
    registerOnlineScenes(app);
    online.engine().http().setBlocking(false);
    app.me.id = "90000000000001";
    app.me.username = "Me";
    app.me.key = key;
    app.db.updateScoreLocal(app.me.id, 100);
    app.leaderBoardType = 2;

    auto count = [&](const char* ev) { return online.named(ev).size(); };
    auto stepUntil = [&](const std::function<bool()>& done)
    {
        for (int i = 0; i < 2000 && !done(); ++i)
        {
            online.stepMs(17);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done();
    };
    online.engine().scenes().gotoScene(SCENE_LEADERBOARD);
    ASSERT_TRUE(stepUntil([&] { return count("leaderboard") == 1; }));
    online.stepMs(1500); // the buttons fly in; the first list's picture is still on its way
    ASSERT_EQ(count("picture"), 0u);
    DisplayObject* button = findTopMost(online.engine().stage(), BUTTON_MY_POSITION);
    ASSERT_NE(button, nullptr);
    Bounds b = button->worldBounds();
    online.engine().touch(0, TouchEvent::Phase::Began, (b.xMin + b.xMax) / 2, (b.yMin + b.yMax) / 2);
    online.engine().touch(0, TouchEvent::Phase::Ended, (b.xMin + b.xMax) / 2, (b.yMin + b.yMax) / 2);
    ASSERT_TRUE(stepUntil([&] { return count("leaderboard") == 2; }));
    ASSERT_TRUE(stepUntil([&] { return count("picture") == 2; }));

    auto built = online.named("leaderboard");
    EXPECT_EQ(built[0]["type"], 2);
    EXPECT_EQ(built[1]["type"], 1);
    auto pictures = online.named("picture");
    EXPECT_EQ(pictures[0]["placed"], false) << "the top 20's picture came after the switch";
    EXPECT_EQ(pictures[1]["placed"], true) << "my position's own picture";
    int placedImages = 0;
    forEachObject(online.engine().stage(),
                  [&](DisplayObject& o)
                  {
                      if (o.type() == ObjectType::Image &&
                          static_cast<Image&>(o).path().find("/picFB") != std::string::npos)
                          ++placedImages;
                  });
    EXPECT_EQ(placedImages, 1);
}

TEST(LeaderboardPictures, ProfilePicturesLeaveTheRenderersCacheWithTheirList)
{
    OnlineGame game;
    game.addPlayer("90000000000002", "Pictured", 800, PICTURE_ID);
    OnlineApp online(game.server.url());
    App& app = online.app();
    app.settings.set("GRAPH_URL", game.pictures.url("/"));
    registerOnlineScenes(app);
    app.leaderBoardType = 2;
    Renderer* renderer = online.engine().renderer();
    ASSERT_NE(renderer, nullptr);
    // Visit after visit, the pictures drawn on the board do not pile up once the board is left.
    std::vector<size_t> loadedAfterVisits;
    for (int visit = 0; visit < 3; ++visit)
    {
        const size_t placed = online.named("picture").size();
        online.engine().scenes().gotoScene(SCENE_LEADERBOARD);
        for (int i = 0; i < 400 && online.named("picture").size() == placed; ++i)
            online.stepMs(17);
        online.stepMs(3000);
        online.engine().render(false);
        ASSERT_EQ(online.named("picture").back()["placed"], true);
        online.engine().scenes().gotoScene(SCENE_MAIN_MENU);
        online.stepMs(2000);
        online.engine().render(false);
        loadedAfterVisits.push_back(renderer->texturesLoaded());
    }
    EXPECT_EQ(loadedAfterVisits[1], loadedAfterVisits[0]);
    EXPECT_EQ(loadedAfterVisits[2], loadedAfterVisits[0]);
}

} // namespace
