// The autoplay bot on a long soak: the rating prompt that comes on the 20th start is answered, so the
// bot goes on playing on the same data folder.

#include "fixtures/game_run.h"

#include <string>

#include <gtest/gtest.h>
#include <sqlite3.h>

using mh::test::GameRun;
using mh::test::runGame;
using mh::test::TempDir;

namespace
{

TEST(Autoplay, AnswersTheRatingPromptAndPlaysOn)
{
    for (unsigned long long seed : {1ULL, 2ULL})
    {
        SCOPED_TRACE(seed);
        TempDir data;
        ASSERT_EQ(runGame({.script = "100 quit\n", .dataDir = data.path()}).status, 0);
        // The next run is the 20th start, and its total stays below the stored best.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((data.path() + "/MH.db").c_str(), &db), SQLITE_OK);
        sqlite3_exec(db,
                     "UPDATE INFO SET Value = 19 WHERE ID = 5;"
                     "INSERT INTO USERS (ID, Value) VALUES ('unknown', 100000000);",
                     nullptr, nullptr, nullptr);
        sqlite3_close(db);

        GameRun run =
            runGame({.dataDir = data.path(), .extraArgs = {"--autoplay"}, .seed = seed, .until = 600000});
        ASSERT_EQ(run.status, 0) << run.stderrText;
        auto opened = run.first("rate-prompt", {{"open", true}});
        ASSERT_FALSE(opened.is_null());
        auto closed = run.first("rate-prompt", {{"open", false}});
        ASSERT_FALSE(closed.is_null()) << "the bot left the prompt open";
        int gamesAfter = 0;
        for (const auto& e : run.named("scene"))
            gamesAfter += e["name"] == "game" && e["t"].get<double>() > closed["t"].get<double>();
        EXPECT_GE(gamesAfter, 1);
    }
}

} // namespace
