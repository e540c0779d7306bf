// The leaderboard as a player sees it, against the real server: both views, the own row and its
// automatic scroll, names cut on the own row, profile pictures, the log-off alert.
#include "fixtures/display_tree.h"
#include "online/scene_fixture.h"

#include <fstream>
#include <map>
#include <set>

#include <gtest/gtest.h>

namespace
{
using namespace mh::test;

// The tests set up an OnlineGame with players and, where needed, a sign-in, play a script of timed
// commands, and judge the finished run afterwards. They read two records: trace events such as
// http, leaderboard, alert and scene, and the display trees that shot commands saved under a name.
// Players, sign-in and addresses must be in place before play, because the run is over when it
// returns. OPEN starts the scripts since its press leads to the board, and the later commands
// carry rising times.
const std::string OPEN = "2500 press images/icons/leaderboard.png\n";

// A button is known by its icon path, the same string the scripts give to press, so a renamed
// image has to change in both places.
bool sawButton(const nlohmann::json& tree, const char* icon)
{
    return hasNamed(tree, icon);
}

TEST(LeaderboardScene, SignedOutShowsTheWorldTop20WithBackAndSendScoreOnly)
{
    // The empty board checks that the view still builds, with zero rows and no "1. place", and
    // keeps its headings and buttons.
    for (int players : {25, 0}) // a populated board, then an empty one
    {
        SCOPED_TRACE(players);
        OnlineGame game(players);
        GameRun run = game.play(OPEN + "5000 shot board\n5100 quit\n");
        ASSERT_EQ(run.status, 0) << run.stderrText;
        // The url filter picks the board's query out of the traced requests; without a match the
        // result is null, which the next line catches before the body is read.
        auto query = run.first("http", {{"url", game.server.url() + "mh_leaderboardSelectID.php"}});
        ASSERT_FALSE(query.is_null());
        EXPECT_EQ(query["body"], "id=0&type=2&world=1") << "no score while signed out";
        auto built = run.first("leaderboard");
        ASSERT_FALSE(built.is_null());
        EXPECT_EQ(built["type"], 2);
        EXPECT_EQ(built["world"], true);
        EXPECT_EQ(built["rows"], players ? 20 : 0);
        EXPECT_TRUE(built["own"].is_null());
        EXPECT_TRUE(built["scrollTo"].is_null());

        auto tree = game.tree("board");
        auto texts = textsOf(tree);
        for (const char* t : {" TOP 20 ", " around the globe "})
            EXPECT_NE(std::find(texts.begin(), texts.end(), t), texts.end()) << t;
        EXPECT_TRUE(sawButton(tree, "images/icons/back.png"));
        EXPECT_TRUE(sawButton(tree, "images/icons/sendScore.png"));
        for (const char* icon :
             {"images/icons/myPosition.png", "images/icons/top20.png", "images/icons/myCountry.png",
              "images/icons/world.png", "images/icons/logOff.png"})
            EXPECT_FALSE(sawButton(tree, icon)) << icon;
        EXPECT_EQ(std::count(texts.begin(), texts.end(), "1. place"), players ? 1 : 0);
    }
}

TEST(LeaderboardScene, MyPositionScrollsToTheOwnRowBeyondTheThird)
{
    // The own row lands at index 12 and at 19 of 20 when 8 players, or 1, rank below it.
    struct Case
    {
        // Rows count from 1. With the own player there are 21, but the board holds 20, so the
        // first-ranked player drops out: 8 below gives row 20 - 8 = 12, and 1 below gives row 19.
        int below;
        int index;
        // The offset is -90 for each row plus 300, so row 12 gives -780. Row 19 is reckoned as 17,
        // giving -1230: the scroll stops growing near the end of the list.
        double scrollTo;
    };
    for (Case c : {Case{8, 12, -90.0 * 12 + 300}, Case{1, 19, -90.0 * 17 + 300}})
    {
        SCOPED_TRACE(c.index);
        OnlineGame game(20, 1); // seed 1: no two equal scores where the own row goes
        std::vector<long long> scores = game.topScores();
        // The lookups below index this list by rank, so a shorter one must end the test here.
        ASSERT_EQ(scores.size(), 20u);
        // Between the scores of the players just above and just below (they are multiples of 10).
        size_t above = 20 - static_cast<size_t>(c.below);
        // scores[above] belongs to the best player who must stay below. If the neighbours have 500
        // and 480, the own score becomes 485 and falls between them without a tie.
        long long mine = scores[above] + 5;
        ASSERT_LT(mine, scores[above - 1]) << "the seed gives two equal scores there";
        game.signIn("90000000000001", "Nineteen characters", mine);
        GameRun run = game.play(OPEN + "6500 shot mine\n6600 quit\n");
        ASSERT_EQ(run.status, 0) << run.stderrText;
        auto query = run.first("http", {{"url", game.server.url() + "mh_leaderboardSelectID.php"}});
        EXPECT_EQ(query["body"], "id=90000000000001&type=1&world=1&score=" + std::to_string(mine));
        auto built = run.first("leaderboard");
        EXPECT_EQ(built["type"], 1);
        EXPECT_EQ(built["rows"], 20);
        EXPECT_EQ(built["own"], c.index);
        EXPECT_EQ(built["scrollTo"], c.scrollTo);
        auto texts = textsOf(game.tree("mine"));
        EXPECT_NE(std::find(texts.begin(), texts.end(), "Nineteen character..."), texts.end())
            << "19 characters on the own row: 18 and three dots";
        for (const char* t : {" MY POSITION ", " around the globe "})
            EXPECT_NE(std::find(texts.begin(), texts.end(), t), texts.end()) << t;
    }
}

TEST(LeaderboardScene, OwnRowAtTheTopDoesNotScrollAndOtherNamesAreCutAt20)
{
    OnlineGame game;
    game.addPlayer("90000000000002", "Another of nineteen", 500);   // 19 characters: whole
    game.addPlayer("90000000000003", "A name of twenty-one!", 400); // 21: cut to 20
    // 900 beats both 500 and 400, which puts the own row first. The 19-character name above stays
    // whole here, though one of that length is cut on the own row.
    game.signIn("90000000000001", "Me", 900);
    GameRun run = game.play(OPEN + "5000 shot top\n5100 quit\n");
    ASSERT_EQ(run.status, 0) << run.stderrText;
    auto built = run.first("leaderboard");
    EXPECT_EQ(built["own"], 1);
    EXPECT_TRUE(built["scrollTo"].is_null()) << "own row at 3 or above";
    auto texts = textsOf(game.tree("top"));
    for (const char* t :
         {"Another of nineteen", "A name of twenty-one...", "Me", "900", "1. place", "3. place"})
        EXPECT_NE(std::find(texts.begin(), texts.end(), t), texts.end()) << t;
}

TEST(LeaderboardScene, PicturesComeFromTheGraphAddressForRowsWithASocialId)
{
    OnlineGame game;
    game.addPlayer("90000000000002", "Pictured", 800, PICTURE_ID);
    game.addPlayer("90000000000003", "Missing", 700, "222"); // the stand-in answers 404
    game.addPlayer("90000000000004", "Zero", 600, "0");      // no picture asked
    // By score the rows are Pictured 1, Missing 2, Zero 3 and the own player 4. Only the first two
    // have a social id that leads to a request.
    game.signIn("90000000000001", "Me", 100);
    GameRun run = game.play(OPEN + "5000 shot pictures\n5100 quit\n");
    ASSERT_EQ(run.status, 0) << run.stderrText;
    auto pictures = run.named("picture");
    // The count is checked before the map is filled, because a second event for the same row would
    // overwrite the first and go unnoticed.
    ASSERT_EQ(pictures.size(), 2u);
    std::map<int, bool> placed;
    for (const auto& p : pictures)
        placed[p["row"].get<int>()] = p["placed"].get<bool>();
    EXPECT_EQ(placed, (std::map<int, bool>{{1, true}, {2, false}}));
    std::set<std::string> paths;
    for (const auto& r : game.pictures.received())
    {
        if (r.path == "/health")
            continue;
        paths.insert(r.path);
        // The app's own address puts width first, as the next test shows, while the recorded query
        // lists height first. This checks the values, not the order they were sent in.
        EXPECT_EQ(r.query, "height=150&width=150");
    }
    EXPECT_EQ(paths, (std::set<std::string>{"/111/picture", "/222/picture"}));
}

TEST(LeaderboardScene, ARowsSocialIdThatIsNotDigitsAsksForNoPicture)
{
    // A board that says what the real server never does: a social id holding a path and a query.
    OnlineGame game;
    game.pictures.answers("/mh_leaderboardSelectID.php",
                          {{200, R"([[1,"Pictured",900,"5","111",0],[2,"Path",800,"6","../evil?x=",0],)"
                                 R"([3,"Query",700,"7","111?a=b",0]])"}});
    // This replaces the addresses before play reads them. The temporary stream closes at the end
    // of the statement, so the file is complete by then. The /g/ prefix sets picture requests
    // apart from the probe and the board query.
    std::ofstream(game.config) << nlohmann::json({{"LEADERBOARD_SERVER_URL", game.pictures.url("/")},
                                                  {"GRAPH_URL", game.pictures.url("/g/")},
                                                  {"NET_PROBE_URL", game.pictures.url("/health")}})
                                      .dump();
    GameRun run = game.play(OPEN + "5000 quit\n");
    ASSERT_EQ(run.status, 0) << run.stderrText;
    // A bad social id costs a row only its picture: all three rows are still built.
    ASSERT_EQ(run.first("leaderboard")["rows"], 3);
    std::vector<std::string> asked;
    for (const auto& h : run.named("http"))
        if (h.value("url", "").find("/g/") != std::string::npos)
            asked.push_back(h.value("url", ""));
    EXPECT_EQ(asked, std::vector<std::string>{game.pictures.url("/g/111/picture?width=150&height=150")});
}

TEST(LeaderboardScene, LogOffAsksFirstCancelKeepsThePlayerOkSignsOut)
{
    OnlineGame game;
    game.signIn("90000000000001", "Me", 300);
    // Alert buttons count from 1 in the order they are listed, so alert 1 is Cancel and alert 2 is
    // OK.
    GameRun run = game.play(OPEN + "5000 press images/icons/logOff.png\n5100 alert 1\n5200 shot kept\n"
                                   "5300 press images/icons/logOff.png\n5400 alert 2\n6500 quit\n");
    ASSERT_EQ(run.status, 0) << run.stderrText;
    auto alerts = run.named("alert");
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[0]["title"], "Log Off");
    EXPECT_EQ(alerts[0]["message"], "Are you sure?");
    EXPECT_EQ(alerts[0]["buttons"], nlohmann::json({"Cancel", "OK"}));
    EXPECT_TRUE(hasNamed(game.tree("kept"), "images/icons/logOff.png")) << "Cancel keeps the screen";
    auto scenes = run.named("scene");
    ASSERT_FALSE(scenes.empty());
    EXPECT_EQ(scenes.back()["name"], "mainMenu");
    // The name alone would not show which answer led to the menu. A time after 5400 ties the
    // change to OK and rules out the Cancel at 5100.
    EXPECT_GT(scenes.back()["t"].get<double>(), 5400);
    EXPECT_FALSE(std::filesystem::exists(game.data + "/lq_st.txt"));
}

TEST(LeaderboardScene, NoTextUnderAPictureNothingOffTheScreenAndMedalsOnTopAtBothWidths)
{
    for (auto [size, W] : {std::pair{"480x854", 480.0}, std::pair{"600x800", 600.0}})
    {
        SCOPED_TRACE(size);
        OnlineGame game(40, 2);
        // A long, wide name and a long score among the medals; the own row: the longest name that
        // is shown whole and a one-digit score, in Guinea.
        game.addPlayer("90000000000002", "WMWMWMWMWMWMWMWMWMWM", 9999990);
        game.signIn("90000000000001", "MWMWMWMWMWMWMWMWMW", 0, 0);
        GameRun run = game.play(OPEN + "6500 shot mine\n6600 press images/icons/top20.png\n10000 shot top\n"
                                       "10100 quit\n",
                                {"--size", size});
        ASSERT_EQ(run.status, 0) << run.stderrText;
        // Two builds prove that the press on top20 took effect, so the two shots compared below
        // really show different views.
        ASSERT_EQ(run.named("leaderboard").size(), 2u);
        for (const char* shot : {"mine", "top"})
        {
            SCOPED_TRACE(shot);
            const std::vector<Placed> all = shown(game.tree(shot));
            std::vector<Placed> texts, pictures;
            for (const Placed& p : all)
            {
                EXPECT_GE(p.xMin, 0) << p.what << " leaves the screen on the left";
                EXPECT_LE(p.xMax, W) << p.what << " leaves the screen on the right";
                (p.type == "text" ? texts : pictures).push_back(p);
            }
            // Every text is held against every picture whatever their drawing order, so a text
            // drawn over a picture fails as well.
            for (const Placed& t : texts)
                for (const Placed& p : pictures)
                    EXPECT_FALSE(overlap(t, p)) << "\"" << t.what << "\" lies under " << p.what;
            // Every flag and the own row's flag shows Guinea for the player of country 0.
            size_t lastFlag = 0, firstMedal = all.size();
            // The list is in drawing order, so an index tells what lies on top. firstMedal starts
            // one past the end and only moves down, to the earliest medal found.
            bool ownFlagIsGuinea = false;
            for (size_t i = 0; i < all.size(); ++i)
            {
                if (all[i].what.rfind("images/flags/", 0) == 0)
                    lastFlag = i;
                if (all[i].what.rfind("images/rest/m", 0) == 0)
                    firstMedal = std::min(firstMedal, i);
                // The log-off button marks the own row, and a flag belongs to it when their
                // vertical spans cross. For a button from 300 to 360, a flag from 310 to 350
                // counts, but one starting at 360 does not.
                if (all[i].what == "images/icons/logOff.png")
                    for (const Placed& p : all)
                        ownFlagIsGuinea = ownFlagIsGuinea || (p.what == "images/flags/0.jpg" &&
                                                              p.yMin < all[i].yMax && p.yMax > all[i].yMin);
            }
            if (std::string(shot) == "mine")
                EXPECT_TRUE(ownFlagIsGuinea);
            else
            {
                EXPECT_LT(lastFlag, firstMedal) << "medals are drawn after every row";
                // The order check above also passes when no medal was drawn, since firstMedal then
                // keeps the list's size. The exact count closes that gap.
                EXPECT_EQ(std::count_if(all.begin(), all.end(),
                                        [](const Placed& p)
                                        { return p.what.rfind("images/rest/m", 0) == 0; }),
                          3);
                EXPECT_TRUE(std::any_of(all.begin(), all.end(),
                                        [](const Placed& p) { return p.what == "images/flags/0.jpg"; }));
            }
        }
    }
}

TEST(LeaderboardScene, SwitchingViewsAndRegionsRebuildsInPlace)
{
    OnlineGame game(30, 3);
    game.signIn("90000000000001", "Me", 5);
    // The connection goes off only after both online switches have been shot, so just the last
    // press meets the missing network.
    GameRun run =
        game.play(OPEN + "5000 press images/icons/top20.png\n6000 shot top\n"
                         "7500 press images/icons/myCountry.png\n8500 shot country\n"
                         "10000 net off\n10100 press images/icons/myPosition.png\n10200 shot noNet\n"
                         "10300 quit\n");
    ASSERT_EQ(run.status, 0) << run.stderrText;
    auto built = run.named("leaderboard");
    // Three builds for three presses on view buttons: the first comes from opening the board, and
    // the press without a connection adds none.
    ASSERT_EQ(built.size(), 3u);
    EXPECT_EQ(built[0]["type"], 1);
    EXPECT_EQ(built[1]["type"], 2);
    EXPECT_EQ(built[1]["world"], true);
    EXPECT_EQ(built[2]["type"], 2);
    EXPECT_EQ(built[2]["world"], false);
    auto countryTexts = textsOf(game.tree("country"));
    EXPECT_NE(std::find(countryTexts.begin(), countryTexts.end(), " in my country "), countryTexts.end());
    EXPECT_TRUE(hasNamed(game.tree("country"), "images/icons/world.png"));
    // The two scene events are the menu and the board; a switch that entered the scene again would
    // add a third.
    EXPECT_EQ(run.named("scene").size(), 2u) << "the rebuilds stay in the one scene";
    // No connection for the other view: the message box, and the screen stays.
    EXPECT_FALSE(run.first("overlay", {{"name", "myMsgbox"}}).is_null());
    // The button that leads to the own position is still offered, so the failed switch left the
    // former view standing.
    EXPECT_TRUE(hasNamed(game.tree("noNet"), "images/icons/myPosition.png"));
}

} // namespace
