// The online services in the game as a player runs it: the harness's scripted social SDK, the desktop
// SDK's device-login panel, and a sign-in that survives a restart.
#include "fixtures/display_tree.h"
#include "fixtures/game_run.h"
#include "online/online_fixture.h"
#include "online/standin.h"

#include <fstream>

namespace
{
using namespace mh;
using namespace mh::test;

// The returned path goes straight into the game's arguments or into another file's text, so a test
// needs no second copy of the name.
std::string writeFile(const TempDir& dir, const std::string& name, const std::string& text)
{
    const std::string path = dir.path() + "/" + name;
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // file is complete before a game run opens it.
    std::ofstream(path) << text;
    return path;
}

TEST(HarnessSocial, ScriptedInviteFromTheMainMenu)
{
    TempDir dir;
    const std::string fb = writeFile(
        dir, "fb.json", R"({"login":[{"phase":"login","token":"T"}],"dialog":[{"didComplete":true}]})");
    // The script has a single tap before the quit, so the login and the dialog checked below both
    // have to follow from it with no further input.
    GameRun run = runGame({.script = "2500 tap 240 20\n3500 quit\n", .extraArgs = {"--facebook", fb}});
    ASSERT_EQ(run.status, 0) << run.stderrText;
    EXPECT_FALSE(run.first("fb", {{"call", "login"}}).is_null());
    const auto dialog = run.first("fb", {{"call", "dialog"}, {"dialog", "requests"}});
    // A missing event comes back as null, and looking up a key in a constant null value is an
    // error in the JSON library, so the test stops here first.
    ASSERT_FALSE(dialog.is_null());
    EXPECT_EQ(dialog["params"]["title"], "Invite Friends");
    EXPECT_FALSE(run.first("fb-event", {{"type", "dialog"}}).is_null());

    // A script that is not one is refused before the game starts.
    const std::string bad = writeFile(dir, "bad.json", "[1]");
    // The text is valid JSON but a list instead of an object. Status 2 tells this refusal from a
    // run that reached its quit.
    EXPECT_EQ(runGame({.script = "100 quit\n", .extraArgs = {"--facebook", bad}}).status, 2);
}

TEST(HarnessSocial, DesktopDeviceLoginPanelAndCancel)
{
    StandIn net;
    net.answers("/g/device/login",
                {{200, R"({"code":"DEV","user_code":"WXYZ-1234","verification_uri":)"
                       R"("https://www.facebook.com/device","expires_in":420,"interval":5})"}});
    net.answers("/g/device/login_status",
                {{400, R"({"error":{"message":"pending","code":31,"error_subcode":1349174}})"}});
    TempDir dir;
    const std::string config = writeFile(dir, "config.json",
                                         nlohmann::json({{"FB_CLIENT_TOKEN", "CLIENTTOKEN"},
                                                         {"FB_DEVICE_URL", net.url("/g/")},
                                                         {"GRAPH_URL", net.url("/g/")},
                                                         {"NET_PROBE_URL", net.url("/health")}})
                                             .dump());
    const std::string shots = dir.path() + "/shots";
    // The times matter: the first shot falls between the tap that opens the panel and the press
    // that cancels it, the second well after the press.
    GameRun run =
        runGame({.script = "2500 tap 240 20\n3200 shot deviceLogin\n3300 press images/icons/no.png\n"
                           "4500 shot afterCancel\n5000 quit\n",
                 .extraArgs = {"--config", config, "--shots", shots},
                 .offline = false});
    ASSERT_EQ(run.status, 0) << run.stderrText;
    EXPECT_FALSE(run.first("open-url", {{"url", "https://www.facebook.com/device"}}).is_null());
    EXPECT_FALSE(run.first("fb-event", {{"type", "session"}, {"phase", "loginCancelled"}}).is_null());
    std::string tree;
    ASSERT_TRUE(readFile(shots + "/deviceLogin.json", tree));
    EXPECT_NE(tree.find("WXYZ-1234"), std::string::npos);
    // Comparing with an empty list, instead of asking whether it is empty, makes a failure print
    // the faults found.
    EXPECT_EQ(dialogFaults(findNamed(nlohmann::json::parse(tree), std::string("fbDeviceLogin")),
                           "Facebook sign-in", 480),
              std::vector<std::string>{});
    ASSERT_TRUE(readFile(shots + "/afterCancel.json", tree));
    EXPECT_EQ(tree.find("WXYZ-1234"), std::string::npos) << "the panel is gone";
    // The quotes are part of the search, so only a whole JSON string matches and not a longer one
    // containing the word.
    EXPECT_EQ(tree.find("\"loading\""), std::string::npos) << "and so is the indicator";
    // Whole events are searched as text, so the token is caught in whatever field it turns up.
    for (const auto& e : run.events)
        EXPECT_EQ(e.dump().find("CLIENTTOKEN"), std::string::npos) << e.dump();
    // Nothing is copied unless the variable is set. Files of the same name in the target are
    // replaced, so repeated runs can share one directory.
    if (const char* keep = std::getenv("MIRRORHOP_KEEP_SHOTS"))
        std::filesystem::copy(shots, keep,
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing);
}

TEST(HarnessSocial, NetworkProbeFindsTheLocalServer)
{
    // What ./run sets up: the probe asks the local leaderboard server's health address.
    ServerProcess server;
    TempDir dir;
    // The health address is joined without a slash, so it relies on the server's address ending in
    // one.
    const std::string config = writeFile(
        dir, "config.json",
        nlohmann::json({{"LEADERBOARD_SERVER_URL", server.url()}, {"NET_PROBE_URL", server.url() + "health"}})
            .dump());
    GameRun run = runGame({.script = "1000 quit\n", .extraArgs = {"--config", config}, .offline = false});
    ASSERT_EQ(run.status, 0) << run.stderrText;
    EXPECT_FALSE(run.first("http-reply", {{"url", server.url() + "health"}, {"status", 200}}).is_null());
    EXPECT_FALSE(run.first("analytics-init", {{"ok", true}}).is_null()) << "the probe found the network";
}

} // namespace
