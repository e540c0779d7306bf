// The back key as the device has it: Android's ends the app from the main menu, an open alert takes it
// first, and Apple's devices have none.

#include "fixtures/game_run.h"

#include <gtest/gtest.h>

using mh::test::GameRun;
using mh::test::runGame;

namespace
{

int exits(const GameRun& run)
{
    int n = 0;
    for (const auto& e : run.named("system"))
        n += e["event"] == "applicationExit";
    return n;
}

TEST(BackKey, WhatTheKeyDoesOnTheMainMenuByDeviceAndAlert)
{
    struct Case
    {
        const char* name;
        const char* device;
        const char* script;
        bool alertCancelled;
        double exitAt; ///< -1: the app runs on to the script's own quit
    };
    const Case cases[] = {
        {"android ends the app", "android", "2000 key back\n3000 quit\n", false, 2000},
        {"apple has no back key", "apple", "2000 key back\n3000 quit\n", false, -1},
        {"an open alert takes the key", "android",
         "2500 press images/icons/leaderboard.png\n2600 key back\n2700 key back\n3000 quit\n", true, 2700},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        GameRun run = runGame({.script = c.script, .extraArgs = {"--device", c.device}});
        ASSERT_EQ(run.status, 0) << run.stderrText;
        EXPECT_EQ(run.first("alert-cancel").is_null(), !c.alertCancelled);
        ASSERT_EQ(exits(run), 1);
        double exitAt = run.first("system", {{"event", "applicationExit"}})["t"];
        EXPECT_NEAR(exitAt, c.exitAt < 0 ? 3000 : c.exitAt, 20);
        // Once the app has ended, the script has nothing more to run on.
        EXPECT_LE(run.events.back()["t"].get<double>(), exitAt + 20);
    }
}

} // namespace
