#pragma once
// What the online tests share: a headless app online against a loopback address, with stand-in scenes
// under the names the services go to, its trace kept, and the leaderboard server as a process.

#include "fixtures/headless_app.h"
#include "fixtures/loopback_server.h"
#include "platform/backends/files/files.h"
#include "toolkit/widgets.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace mh::test
{

/// A headless app that is online, with blocking HTTP (a reply arrives on the step after its request).
class OnlineApp
{
public:
    explicit OnlineApp(const std::string& serverUrl = "http://127.0.0.1:9/")
    {
        Engine& e = h.engine();
        e.http().setOnline(true);
        e.http().setBlocking(true);
        e.http().onRequest = [this](const std::string& method, const std::string& url,
                                    const std::string& body) {
            requests.push_back({method, url, body});
        };
        e.trace().sink = [this](const std::string& line) { trace.push_back(nlohmann::json::parse(line)); };
        app().settings.set("LEADERBOARD_SERVER_URL", serverUrl);
        for (const char* name : {SCENE_MAIN_MENU, SCENE_LEADERBOARD, SCENE_CHOOSE_COUNTRY})
            e.scenes().registerScene(name, [] { return std::make_unique<Scene>(); });
    }
    App& app() { return h.app(); }
    Engine& engine() { return h.engine(); }
    /// The app's data folder (its local store and session file).
    const std::string& dataDir() const { return h.dataDir(); }
    /// Goes to a stand-in scene and lets the change happen.
    void enter(const char* scene)
    {
        engine().scenes().gotoScene(scene);
        step();
    }
    /// A few steps: enough for a reply on loopback and the timers of the step after.
    void step(int n = 3)
    {
        for (int i = 0; i < n; ++i)
            h.stepMs(17);
    }
    void stepMs(double ms) { h.stepMs(ms); }
    bool loadingUp() { return static_cast<bool>(app().loadingPage) && !app().loadingClosing; }
    /// Trace lines named ev.
    std::vector<nlohmann::json> named(const std::string& ev) const
    {
        std::vector<nlohmann::json> out;
        for (const auto& line : trace)
            if (line.value("ev", "") == ev)
                out.push_back(line);
        return out;
    }
    /// Titles of the alerts shown.
    std::vector<std::string> alertTitles() const
    {
        std::vector<std::string> out;
        for (const auto& line : named("alert"))
            out.push_back(line.value("title", ""));
        return out;
    }

    struct Request
    {
        std::string method, url, body;
    };
    std::vector<Request> requests;
    std::vector<nlohmann::json> trace;

private:
    HeadlessApp h;
};

/// The leaderboard server, started on a free loopback port with a fresh SQLite file and stopped at the end.
class ServerProcess
{
public:
    /// generatedPlayers > 0 fills the board with that many synthetic players (seeded) before it serves;
    /// extra options go to the server after the others.
    explicit ServerProcess(int generatedPlayers = 0, int seed = 1, const std::vector<std::string>& extra = {})
        : extra_(extra)
    {
        db_ = (std::filesystem::path(dir_.path()) / "leaderboard.db").string();
        if (generatedPlayers > 0)
        {
            const std::string fill = std::string(MIRRORHOP_SERVER_BIN) + " --db '" + db_ +
                                     "' --generate-players " + std::to_string(generatedPlayers) + " --seed " +
                                     std::to_string(seed) + " 2>/dev/null";
            EXPECT_EQ(std::system(fill.c_str()), 0) << fill;
        }
        spawn();
    }
    ~ServerProcess() { stop(); }
    /// Stops the server, lets the test change its SQLite file, and starts it again (on a new port).
    void restart(const std::function<void(const std::string& db)>& whileStopped)
    {
        stop();
        whileStopped(db_);
        spawn();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

private:
    void spawn()
    {
        const std::string log = (std::filesystem::path(dir_.path()) / "server.log").string();
        std::vector<std::string> args = {MIRRORHOP_SERVER_BIN, "--db", db_, "--listen", "127.0.0.1:0"};
        args.insert(args.end(), extra_.begin(), extra_.end());
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_EQ(posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&fa);
        // The server says where it listens once it does.
        port_ = 0;
        for (int i = 0; i < 400 && port_ == 0; ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            std::string text;
            readFile(log, text);
            const auto at = text.find("listening on 127.0.0.1:");
            if (at != std::string::npos)
                port_ = std::atoi(text.c_str() + at + std::string("listening on 127.0.0.1:").size());
        }
        EXPECT_NE(port_, 0) << "the leaderboard server did not start";
    }
    void stop()
    {
        if (pid_ > 0)
        {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = 0;
        }
    }

    TempDir dir_;
    std::string db_;
    std::vector<std::string> extra_;
    pid_t pid_ = 0;
    int port_ = 0;
};

} // namespace mh::test
