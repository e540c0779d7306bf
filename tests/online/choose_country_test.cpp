// The country list as a signed-in player meets it, against the real server: the no-country update on
// entry, a pick and the way back, a drag that picks nothing, no connection, the back key, long names.
#include "online/scene_fixture.h"

#include <gtest/gtest.h>

namespace
{
using namespace mh::test;

// The own row's flag (the player's country 136) opens the list from the leaderboard.
const std::string FROM_FLAG = "2500 press images/icons/leaderboard.png\n5000 press images/flags/136.jpg\n";

std::vector<std::string> countryBodies(const GameRun& run, const std::string& url)
{
    std::vector<std::string> out;
    for (const auto& h : run.named("http"))
        if (h["url"] == url)
            out.push_back(h["body"]);
    return out;
}

TEST(ChooseCountry, FromTheOwnFlagAPickReturnsToMyPositionAfterTheReply)
{
    OnlineGame game;
    game.signIn("90000000000001", "Me", 50);
    // Into the top 20 first: the list opened from the flag comes back in my position all the same.
    GameRun run = game.play("2500 press images/icons/leaderboard.png\n5000 press images/icons/top20.png\n"
                            "7500 press images/flags/136.jpg\n9000 shot list\n9100 key back\n"
                            "9500 press images/flags/129.jpg\n11000 quit\n");
    ASSERT_EQ(run.status, 0) << run.stderrText;
    const std::string url = game.server.url() + "mh_updatePlayerCountry.php";
    EXPECT_EQ(countryBodies(run, url),
              (std::vector<std::string>{"id=90000000000001&player1=Me&country=197&fbID=NULL",
                                        "id=90000000000001&player1=Me&country=129&fbID=NULL"}));
    EXPECT_EQ(run.first("country")["id"], 129);
    auto session = run.named("session");
    ASSERT_FALSE(session.empty());
    EXPECT_EQ(session.back()["country"], 129);
    auto scenes = run.named("scene");
    EXPECT_EQ(scenes.back()["name"], "leaderboard");
    auto built = run.named("leaderboard");
    ASSERT_EQ(built.size(), 3u);
    EXPECT_EQ(built[1]["type"], 2);
    EXPECT_EQ(built[2]["type"], 1) << "view 99 turns into 1";
    // The back key did nothing: the pick after it still came from the list.
    EXPECT_EQ(scenes[scenes.size() - 2]["name"], "chooseCountry");
}

TEST(ChooseCountry, ADragOverTenUnitsScrollsAndPicksNothing)
{
    OnlineGame game;
    game.signIn("90000000000001", "Me", 50);
    GameRun run =
        game.play(FROM_FLAG + "7000 down 1 60 600\n7050 move 1 60 580\n7100 move 1 60 300\n"
                              "7150 up 1 60 300\n7500 wheel 240 500 -2\n8000 shot dragged\n8100 quit\n");
    ASSERT_EQ(run.status, 0) << run.stderrText;
    EXPECT_TRUE(run.first("country").is_null());
    double y = 0;
    forEachNode(game.tree("dragged"),
                [&](const nlohmann::json& n)
                {
                    if (n.value("name", "") == "Afghanistan")
                        y = n["bounds"][1].get<double>();
                });
    EXPECT_LT(y, 100) << "the first row went up out of the list";
}

TEST(ChooseCountry, APickWithoutAConnectionShowsTheMessageAndSendsNothing)
{
    OnlineGame game;
    game.signIn("90000000000001", "Me", 50);
    GameRun run = game.play(FROM_FLAG + "7000 net off\n7100 press images/flags/129.jpg\n8000 quit\n");
    ASSERT_EQ(run.status, 0) << run.stderrText;
    EXPECT_TRUE(run.first("country").is_null());
    EXPECT_FALSE(run.first("overlay", {{"name", "myMsgbox"}}).is_null());
    EXPECT_EQ(countryBodies(run, game.server.url() + "mh_updatePlayerCountry.php").size(), 1u)
        << "only the no-country update of the entry";
    EXPECT_EQ(run.named("scene").back()["name"], "chooseCountry");
}

TEST(ChooseCountry, EveryCountryIsListedAndNoNameIsWiderThan320)
{
    OnlineGame game;
    game.signIn("90000000000001", "Me", 50);
    GameRun run = game.play(FROM_FLAG + "7000 shot list\n7100 quit\n");
    ASSERT_EQ(run.status, 0) << run.stderrText;
    int flags = 0, squeezed = 0;
    forEachNode(game.tree("list"),
                [&](const nlohmann::json& n)
                {
                    const std::string name = n.value("name", "");
                    if (n.value("type", "") == "image" && name.rfind("images/flags/", 0) == 0)
                        ++flags;
                    if (n.value("type", "") == "text" && n.value("xScale", 1.0) < 1)
                    {
                        ++squeezed;
                        EXPECT_NEAR(n["width"].get<double>() * n["xScale"].get<double>(), 320, 2)
                            << name; // the tree keeps two decimals
                    }
                });
    EXPECT_EQ(flags, 197);
    EXPECT_GT(squeezed, 0) << "some names are squeezed";
}

} // namespace
