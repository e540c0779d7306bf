// The executable as an operator runs it: option errors, generation, removal, graceful stop.
#include "fixtures/spawn.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

using namespace mh::test;

// A file that cannot be opened gives an empty list, so callers check the number of lines before
// they index into it.
std::vector<std::string> linesOf(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A database path for one test, removed again when the test ends. The name depends on the process
// id alone, so tests in the same process share it and each relies on the one before having cleaned
// up.
struct TempDb
{
    std::string path =
        (std::filesystem::temp_directory_path() / ("mh_cli_" + std::to_string(getpid()) + ".db")).string();
    ~TempDb()
    {
        // SQLite keeps its write-ahead log and shared-memory index beside the database, and they
        // can outlast a killed server. Removing a file that does not exist is no error here.
        for (const char* s : {"", "-wal", "-shm"})
            std::filesystem::remove(path + s);
    }
};

// Exit code 2 stands for a command line that is refused, as opposed to 1 for a well-formed command
// that could not be carried out, such as removing a player who is not there.
TEST(Cli, OptionErrorsExitWithTwo)
{
    // The cases cover a missing store, two stores at once, options without their value, values out
    // of range, and options given without the one they depend on or with the wrong kind of store.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--db", "a.db", "--postgres", "host=x"},
        {"--db"},
        {"--db", "a.db", "--bogus"},
        {"--db", "a.db", "--listen", "8080"},
        {"--db", "a.db", "--listen", "127.0.0.1:99999"},
        {"--db", "/no/such/dir/a.db", "--listen", "no-such-host.invalid:8080"}, // before the store is opened
        {"--db", "/no/such/dir/a.db", "--listen", "::1:8080"},
        {"--db", "a.db", "--generate-players", "0"},
        {"--db", "a.db", "--generate-players", "10", "--countries", "199"},
        {"--db", "a.db", "--seed", "3"},
        {"--db", "a.db", "--shared"},
        {"--postgres", "host=x", "--shared"},
        {"--postgres", "host=x", "--refresh-seconds", "5"},
        {"--db", "a.db", "--redis", "127.0.0.1:6379"},
        {"--postgres", "host=x", "--redis", "6379"},
        {"--postgres", "host=x", "--redis-prefix", "mh"},
        {"--db", "a.db", "--max-score", "20000000"},
        {"--db", "a.db", "--remove-player", "12ab"},
        {"--db", "a.db", "--synchronous", "off"},
        {"--db", "a.db", "--synchronous"},
        {"--postgres", "host=x", "--synchronous", "normal"},
        {"--db", "a.db", "--ban"},
        {"--db", "a.db", "--graph-url", "ftp://graph.example/"},
        {"--db", "a.db", "--graph-url", "https://graph.example/v2"},
        {"--db", "a.db", "--accounts-per-hour", "0"},
        {"--db", "a.db", "--sign-ins-per-minute", "x"},
    };
    for (const auto& args : cases)
    {
        std::string joined;
        for (const auto& a : args)
            joined += a + " ";
        EXPECT_EQ(run(args), 2) << joined;
    }
}

// Follows one store through the offline tools and then a server. The order matters: the tools must
// have finished before the server opens the store, and the removals made offline decide what the
// server answers to the account creations further down.
TEST(Cli, GenerateRemoveAndStopGracefully)
{
    TempDb db;
    ASSERT_EQ(run({"--db", db.path, "--generate-players", "2000", "--countries", "30", "--seed", "7"}), 0);
    {
        // Generated bests are marked as such (2), never as verified by a replay (1).
        sqlite3* h = nullptr;
        ASSERT_EQ(sqlite3_open_v2(db.path.c_str(), &h, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* q = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(h, "SELECT min(proof), max(proof) FROM players", -1, &q, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
        // Lowest and highest both being 2 proves that every generated row has that value.
        EXPECT_EQ(std::pair(sqlite3_column_int(q, 0), sqlite3_column_int(q, 1)), std::pair(2, 2));
        sqlite3_finalize(q);
        sqlite3_close(h);
    }
    ASSERT_EQ(run({"--db", db.path, "--remove-player", "10000000000000"}), 0);
    EXPECT_EQ(run({"--db", db.path, "--remove-player", "10000000000000"}), 1) << "already gone";
    ASSERT_EQ(run({"--db", db.path, "--remove-player", "10000000000001", "--ban"}), 0);

    uint16_t port = freePort();
    pid_t pid = spawnServer({"--db", db.path, "--listen", "127.0.0.1:" + std::to_string(port)});
    httplib::Client c("127.0.0.1", port);
    ASSERT_TRUE(waitHealthy(c));
    auto top = nlohmann::json::parse(
        c.Post("/mh_leaderboardSelectID.php", "id=0&type=2&world=1", "application/x-www-form-urlencoded")
            ->body);
    ASSERT_EQ(top.size(), 20u);
    // Column 2 of a row is the score. Neighbours may tie, so the order is checked as not
    // increasing.
    for (size_t i = 1; i < top.size(); ++i)
        EXPECT_GE(top[i - 1][2].get<int64_t>(), top[i][2].get<int64_t>());
    for (const auto& row : top)
        EXPECT_NE(row[1], "player0") << "the removed player is gone";
    // A failed request becomes a text that equals none of the server's replies, so the comparison
    // fails with a readable message instead of dereferencing an empty result.
    auto create = [&](const std::string& body)
    {
        auto r = c.Post("/createUser.php", body, "application/x-www-form-urlencoded");
        return r ? r->body : std::string("no answer");
    };
    EXPECT_EQ(create("id=10000000000000&player1=player0&country=NULL&fbID=NULL&pwd=x"), "OK")
        << "a plain removal frees the id and the name";
    EXPECT_EQ(create("id=10000000000001&player1=other&country=NULL&fbID=NULL&pwd=x"), "e1") << "a banned id";
    // The id is unused, so only the name can be the reason for the refusal. The capitals show that
    // the ban on player1 ignores case.
    EXPECT_EQ(create("id=20000000000001&player1=PLAYER1&country=NULL&fbID=NULL&pwd=x"), "e2")
        << "a banned name";

    // Account creations hash for tens of milliseconds; a stop in their midst still answers them all.
    std::vector<std::future<std::string>> replies;
    // Each thread has a client of its own, so the requests run side by side. Ids and names are all
    // unused, which leaves no reason for an e1 or e2 reply.
    for (int i = 0; i < 6; ++i)
        replies.push_back(std::async(std::launch::async,
                                     [port, i]
                                     {
                                         httplib::Client cc("127.0.0.1", port);
                                         auto r =
                                             cc.Post("/createUser.php",
                                                     "id=" + std::to_string(500 + i) + "&player1=late" +
                                                         std::to_string(i) + "&country=NULL&fbID=NULL&pwd=x",
                                                     "application/x-www-form-urlencoded");
                                         return r ? r->body : std::string("no answer");
                                     }));
    // Gives the requests time to arrive without letting them all finish. How many get in is up to
    // the scheduler, which is why the loop below also accepts a request that got no answer.
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    kill(pid, SIGTERM);
    for (auto& r : replies)
    {
        std::string body = r.get();
        EXPECT_TRUE(body == "OK" || body == "no answer") << body; // refused before it was accepted is fine
    }
    EXPECT_EQ(exitCode(pid), 0);
}

// A running server keeps ranks and rows in memory: the offline tools refuse to change its store, so that a
// removed id created again can never leave the boards broken, and work once it has stopped.
TEST(Cli, OfflineToolsRefuseAStoreHeldByAServer)
{
    TempDb db;
    ASSERT_EQ(run({"--db", db.path, "--generate-players", "50", "--countries", "3"}), 0);
    uint16_t port = freePort();
    pid_t pid = spawnServer({"--db", db.path, "--listen", "127.0.0.1:" + std::to_string(port)});
    httplib::Client c("127.0.0.1", port);
    ASSERT_TRUE(waitHealthy(c));
    auto post = [&](const std::string& script, const std::string& body)
    {
        auto r = c.Post(("/" + script).c_str(), body, "application/x-www-form-urlencoded");
        return r ? r->body : std::string("no answer");
    };
    // The id exists, since 50 players were generated, so exit code 1 can only come from the
    // refusal. The e1 reply below confirms that the row was left alone.
    EXPECT_EQ(run({"--db", db.path, "--remove-player", "10000000000003"}), 1) << "refused while served";
    EXPECT_EQ(run({"--db", db.path, "--generate-players", "5"}), 1) << "refused while served";
    EXPECT_EQ(post("createUser.php", "id=10000000000003&player1=Again&country=1&fbID=NULL&pwd=x"), "e1")
        << "the id is still taken";
    // With exceptions switched off, a malformed reply parses to a discarded value, which is not an
    // array. The check then fails and prints it instead of ending the test with a throw.
    auto top = nlohmann::json::parse(post("mh_leaderboardSelectID.php", "id=0&type=2&world=1"), nullptr, false);
    EXPECT_TRUE(top.is_array() && top.size() == 20u) << top.dump();
    kill(pid, SIGTERM);
    // Waiting for the exit is what frees the store; a removal started right after the signal could
    // still find it held.
    ASSERT_EQ(exitCode(pid), 0);

    ASSERT_EQ(run({"--db", db.path, "--remove-player", "10000000000003"}), 0) << "once stopped";
    pid = spawnServer({"--db", db.path, "--listen", "127.0.0.1:" + std::to_string(port)});
    ASSERT_TRUE(waitHealthy(c));
    EXPECT_EQ(post("createUser.php", "id=10000000000003&player1=Again&country=1&fbID=NULL&pwd=x"), "OK");
    // Asks for the boards in several ways: by the recreated id, by the player generated next to
    // it, and without a player. A rank left without its row would show as an empty or malformed
    // reply in one of them.
    for (const auto& body : {"id=10000000000003&type=1&world=1", "id=10000000000003&type=2&world=0",
                             "id=10000000000004&type=1&world=1", "id=0&type=2&world=1"})
    {
        auto rows = nlohmann::json::parse(post("mh_leaderboardSelectID.php", body), nullptr, false);
        EXPECT_TRUE(rows.is_array() && !rows.empty()) << body << ": " << rows.dump();
    }
    kill(pid, SIGTERM);
    EXPECT_EQ(exitCode(pid), 0);
}

// Generation after a removal and beside a real player who took a generated-looking name.
TEST(Cli, GenerationAfterARemovalAndBesideRealNames)
{
    TempDb db;
    ASSERT_EQ(run({"--db", db.path, "--generate-players", "30", "--countries", "3"}), 0);
    ASSERT_EQ(run({"--db", db.path, "--remove-player", "10000000000005"}), 0);
    // The removal leaves 29 rows, while the highest generated id ends in 29. Numbering that simply
    // went on from the row count would collide with that player.
    ASSERT_EQ(run({"--db", db.path, "--generate-players", "10", "--countries", "3"}), 0) << "after a removal";
    uint16_t port = freePort();
    std::vector<std::string> serve = {"--db", db.path, "--listen", "127.0.0.1:" + std::to_string(port)};
    pid_t pid = spawnServer(serve);
    httplib::Client c("127.0.0.1", port);
    ASSERT_TRUE(waitHealthy(c));
    auto post = [&](const std::string& script, const std::string& body)
    {
        auto r = c.Post(("/" + script).c_str(), body, "application/x-www-form-urlencoded");
        return r ? r->body : std::string("no answer");
    };
    // Forty numbers have been used by now, so if the next batch of ten carries on from 40, it runs
    // into the name player42.
    ASSERT_EQ(post("createUser.php", "id=777&player1=player42&country=1&fbID=NULL&pwd=x"), "OK");
    kill(pid, SIGTERM);
    ASSERT_EQ(exitCode(pid), 0);
    ASSERT_EQ(run({"--db", db.path, "--generate-players", "10", "--countries", "3"}), 0)
        << "beside a real \"player42\"";
    pid = spawnServer(serve);
    ASSERT_TRUE(waitHealthy(c));
    // The name must still lead to id 777 with its own password, so the generation neither replaced
    // the real player nor took over the name.
    EXPECT_EQ(post("loginUser.php", "&player1=player42&pwd=x"), R"([["player42","777",1]])");
    auto top = nlohmann::json::parse(post("mh_leaderboardSelectID.php", "id=0&type=2&world=1"), nullptr, false);
    EXPECT_TRUE(top.is_array() && top.size() == 20u);
    kill(pid, SIGTERM);
    EXPECT_EQ(exitCode(pid), 0);
}

// An answered best score has been committed: a server killed right after answering still has it on restart.
// This holds with --synchronous normal as well (commits not fsync'd, but in the OS's cache when answered).
void answeredScoresSurviveAKill(const std::vector<std::string>& extra)
{
    TempDb db;
    ASSERT_EQ(run({"--db", db.path, "--generate-players", "200", "--countries", "5", "--seed", "3"}), 0);
    // No answer gives a null value and a malformed one a discarded value. Neither is an array, so
    // the callers' is_array check covers both failures.
    auto post = [](httplib::Client& c, const std::string& body)
    {
        auto r = c.Post("/mh_leaderboardSelectID.php", body, "application/x-www-form-urlencoded");
        return r ? nlohmann::json::parse(r->body, nullptr, false) : nlohmann::json();
    };
    const int writers = 8;
    uint16_t port = freePort();
    std::vector<std::string> args = {"--db", db.path, "--listen", "127.0.0.1:" + std::to_string(port)};
    args.insert(args.end(), extra.begin(), extra.end());
    pid_t pid = spawnServer(args);
    {
        httplib::Client c("127.0.0.1", port);
        ASSERT_TRUE(waitHealthy(c));
        std::vector<std::future<bool>> answered;
        // Writer i sends 9000000 + i for the generated player i. All of them run at once, so
        // commits from several connections are under way together.
        for (int i = 0; i < writers; ++i)
            answered.push_back(std::async(
                std::launch::async,
                [&, i]
                {
                    httplib::Client cc("127.0.0.1", port);
                    auto rows = post(cc, "id=" + std::to_string(10000000000000 + i) +
                                             "&type=2&world=1&score=" + std::to_string(9000000 + i));
                    return rows.is_array() && !rows.empty();
                }));
        // Every answer has to be in hand before the kill, because only answered scores are
        // promised to survive.
        for (auto& a : answered)
            ASSERT_TRUE(a.get());
    }
    // SIGKILL cannot be caught, so the server gets no chance to write anything out on its way
    // down.
    kill(pid, SIGKILL);
    // Called for the wait alone: the old process must be gone before the next one takes the same
    // port and store. The code is ignored, as the process died from a signal.
    exitCode(pid);

    pid = spawnServer(args);
    httplib::Client c("127.0.0.1", port);
    ASSERT_TRUE(waitHealthy(c));
    auto top = post(c, "id=0&type=2&world=1");
    ASSERT_TRUE(top.is_array());
    // Guards the indexing in the loop below.
    ASSERT_GE(top.size(), static_cast<size_t>(writers));
    // The highest score comes first, so the writers appear in reverse: row 0 is player7 with
    // 9000007, and row 7 is player0 with 9000000.
    for (int i = 0; i < writers; ++i)
    {
        EXPECT_EQ(top[static_cast<size_t>(i)][1], "player" + std::to_string(writers - 1 - i));
        EXPECT_EQ(top[static_cast<size_t>(i)][2], 9000000 + writers - 1 - i);
    }
    kill(pid, SIGTERM);
    EXPECT_EQ(exitCode(pid), 0);
}

// SIGTERM during a burst of best-score writes on keep-alive connections: the server answers what it took,
// exits 0 well within its grace time, and every answered score is in the store.
TEST(Cli, StopDuringAWriteBurstKeepsEveryAnsweredScore)
{
    TempDb db;
    // Exactly as many players are generated as there are writers, so each writer raises the best
    // score of its own player.
    const int writers = 16;
    ASSERT_EQ(run({"--db", db.path, "--generate-players", std::to_string(writers), "--countries", "2"}), 0);
    uint16_t port = freePort();
    std::vector<std::string> args = {"--db", db.path, "--listen", "127.0.0.1:" + std::to_string(port)};
    pid_t pid = spawnServer(args);
    {
        httplib::Client c("127.0.0.1", port);
        ASSERT_TRUE(waitHealthy(c));
    }
    std::vector<std::future<int64_t>> lastAnswered;
    for (int i = 0; i < writers; ++i)
        lastAnswered.push_back(std::async(
            std::launch::async,
            [port, i]
            {
                httplib::Client cc("127.0.0.1", port);
                cc.set_keep_alive(true);
                // Stays -1 if no score is ever answered, which the final check reports as a
                // failure.
                int64_t last = -1;
                // Each score is higher than the last, so every request is a new best and causes a
                // write. The loop has no bound of its own and ends only when the server can no
                // longer be reached.
                for (int64_t score = 1000000 + 1000 * i;; ++score)
                {
                    auto r = cc.Post("/mh_leaderboardSelectID.php",
                                     "id=" + std::to_string(10000000000000 + i) +
                                         "&type=1&world=1&score=" + std::to_string(score),
                                     "application/x-www-form-urlencoded");
                    if (!r)
                    {
                        // Refused once the server stopped accepting; one retry on a fresh connection.
                        httplib::Client fresh("127.0.0.1", port);
                        // Any HTTP answer at all means the server is still there; only a failed
                        // request ends the writer. On continue the unanswered score is passed over
                        // and the next higher one is sent.
                        if (!fresh.Post("/health"))
                            return last;
                        continue;
                    }
                    auto rows = nlohmann::json::parse(r->body, nullptr, false);
                    // A score counts as answered only when a proper, non-empty board came back, so
                    // an error reply does not raise what the store is later held to.
                    if (rows.is_array() && !rows.empty())
                        last = score;
                }
            }));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    // Taken before the signal so that the whole shutdown is measured, on a clock that changes to
    // the system time do not move.
    auto stopAt = std::chrono::steady_clock::now();
    kill(pid, SIGTERM);
    EXPECT_EQ(exitCode(pid), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, std::chrono::seconds(5))
        << "the drain ends once every client has its answer, not at the grace time (10 s)";
    std::vector<int64_t> answered;
    // The writers must be collected before the restart below. It uses the same port, and a writer
    // still running would find the new server and go on for ever.
    for (auto& f : lastAnswered)
        answered.push_back(f.get());

    pid = spawnServer(args);
    httplib::Client c("127.0.0.1", port);
    ASSERT_TRUE(waitHealthy(c));
    for (int i = 0; i < writers; ++i)
    {
        std::string id = std::to_string(10000000000000 + i);
        auto r = c.Post("/mh_leaderboardSelectID.php", "id=" + id + "&type=1&world=1",
                        "application/x-www-form-urlencoded");
        ASSERT_TRUE(r);
        int64_t stored = -1;
        // Column 3 is the id and column 2 the score. If the player is missing from the board,
        // stored stays -1 and the comparison below fails.
        for (const auto& row : nlohmann::json::parse(r->body))
            if (row[3] == id)
                stored = row[2].get<int64_t>();
        EXPECT_GT(answered[static_cast<size_t>(i)], 0) << "writer " << i << " got answers";
        // Greater is allowed because a score may be committed while its answer is lost: with
        // 1000050 as the last one answered, the store may hold 1000051.
        EXPECT_GE(stored, answered[static_cast<size_t>(i)]) << "writer " << i;
    }
    kill(pid, SIGTERM);
    EXPECT_EQ(exitCode(pid), 0);
}

TEST(Cli, AnsweredScoresSurviveAKill)
{
    answeredScoresSurviveAKill({});
}

TEST(Cli, AnsweredScoresSurviveAKillWithSynchronousNormal)
{
    answeredScoresSurviveAKill({"--synchronous", "normal"});
}

// The log as an operator reads it: every line starts with the UTC time, so that the lines of a restart or
// of several servers sort into one story; a second server on a SQLite file that one already serves exits 1
// and says how several servers share one store.
TEST(Cli, EveryLogLineCarriesTheTimeAndASecondServerIsRefused)
{
    TempDb db;
    // TempDb does not remove the logs, so the test deletes them itself at the end.
    const std::string log = db.path + ".log";
    ASSERT_EQ(run({"--db", db.path, "--generate-players", "20", "--countries", "2"}, log), 0);
    // Two runs that fail for different reasons, an impossible address (2) and an unknown player
    // (1), so that error lines are held to the same format as those of normal work.
    EXPECT_EQ(run({"--db", db.path, "--listen", "300.1.1.1:80"}, log), 2);
    EXPECT_EQ(run({"--db", db.path, "--remove-player", "99"}, log), 1);
    uint16_t port = freePort();
    pid_t pid = spawnServer({"--db", db.path, "--listen", "127.0.0.1:" + std::to_string(port)}, log);
    httplib::Client c("127.0.0.1", port);
    ASSERT_TRUE(waitHealthy(c));
    const std::string secondLog = db.path + ".second.log";
    // The second server gets another free port, so the shared store is the only thing it can
    // stumble over. Its own log lets its one line be checked separately.
    EXPECT_EQ(run({"--db", db.path, "--listen", "127.0.0.1:" + std::to_string(freePort())}, secondLog), 1);
    auto second = linesOf(secondLog);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(second[0].find("--postgres"), std::string::npos) << second[0];
    EXPECT_TRUE(waitHealthy(c)) << "the first server goes on";
    kill(pid, SIGTERM);
    EXPECT_EQ(exitCode(pid), 0);

    auto lines = linesOf(log);
    lines.insert(lines.end(), second.begin(), second.end());
    EXPECT_GE(lines.size(), 6u);
    // The time has milliseconds and a closing Z, then come the program name and a message that
    // must not start with a blank. The match has to cover the whole line, so an unstamped
    // continuation line fails too.
    const std::regex stamped(R"(^20\d\d-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z mirrorhop-server: \S.*)");
    for (const auto& line : lines)
        EXPECT_TRUE(std::regex_match(line, stamped)) << line;
    std::filesystem::remove(log);
    std::filesystem::remove(secondLog);
}

// The connection cap follows the open-file limit the server is given: with 1,024 descriptors, a crowd of
// idle connections from many addresses, larger than the limit itself, never stops /health or the boards.
TEST(Cli, TheConnectionCapFollowsTheOpenFileLimit)
{
    // The test holds 1,500 sockets itself, so it first raises its own soft limit to the hard one,
    // which a process may do without privileges.
    rlimit own{};
    getrlimit(RLIMIT_NOFILE, &own);
    own.rlim_cur = own.rlim_max;
    setrlimit(RLIMIT_NOFILE, &own);
    ASSERT_GE(own.rlim_cur, 4096u) << "the test itself needs the descriptors of its crowd";

    TempDb db;
    ASSERT_EQ(run({"--db", db.path, "--generate-players", "100", "--countries", "3"}), 0);
    const uint16_t port = freePort();
    const std::string log = db.path + ".log";
    // The strings are built before the fork and live in named variables, because argv needs
    // writable pointers that stay valid until execv.
    std::string bin = MIRRORHOP_SERVER_BIN, dbArg = db.path, listen = "127.0.0.1:" + std::to_string(port);
    // Forks by hand because the lower limit has to be set in the child, between fork and execv;
    // set in the parent, it would hit the test's own crowd.
    pid_t pid = fork();
    if (pid == 0)
    {
        // Soft and hard limit are both lowered, so a server without privileges cannot raise its
        // limit again.
        rlimit few{1024, 1024};
        setrlimit(RLIMIT_NOFILE, &few);
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Descriptor 2 is standard error, so whatever the server writes there lands in the log
        // that is read at the end.
        dup2(fd, 2);
        char* argv[] = {bin.data(),    const_cast<char*>("--db"),
                        dbArg.data(),  const_cast<char*>("--listen"),
                        listen.data(), nullptr};
        execv(bin.c_str(), argv);
        // Reached only if execv fails. _exit skips the exit handlers and buffered output that the
        // child copied from the test process.
        _exit(127);
    }
    httplib::Client c("127.0.0.1", port);
    ASSERT_TRUE(waitHealthy(c));
    std::vector<int> crowd;
    for (int i = 0; i < 1500; ++i)
    {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in from{}, to{};
        from.sin_family = to.sin_family = AF_INET;
        // Fifty connections come from each of the 30 addresses, so the crowd is not just one
        // client with very many connections.
        from.sin_addr.s_addr = htonl(0x7f000200 + 1 + i % 30); // 127.0.2.1 .. 127.0.2.30
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        // The source port is left at 0, so the system picks a free one for each socket.
        bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
        // This succeeds once the kernel has completed the handshake. It does not show that the
        // server keeps the connection.
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0) << i;
        crowd.push_back(fd);
        // Holds at i = 299, 599, 899, 1199 and 1499, so the last check runs beside the full crowd,
        // well past the 1,024 descriptors.
        if (i % 300 == 299)
        {
            // A new client each time, since a connection kept from before the crowd would not show
            // that new ones are still served.
            httplib::Client fresh("127.0.0.1", port);
            auto health = fresh.Get("/health");
            EXPECT_TRUE(health && health->body == "OK") << "beside " << i + 1 << " idle connections";
            auto top = fresh.Post("/mh_leaderboardSelectID.php", "id=0&type=2&world=1",
                                  "application/x-www-form-urlencoded");
            EXPECT_TRUE(top && nlohmann::json::parse(top->body, nullptr, false).size() == 20u)
                << "beside " << i + 1 << " idle connections";
        }
    }
    for (int fd : crowd)
        close(fd);
    kill(pid, SIGTERM);
    EXPECT_EQ(exitCode(pid), 0);
    bool told = false;
    // The log is read after the server has exited, when nothing more can be added to it.
    for (const auto& line : linesOf(log))
        told = told || line.find("(the open-file limit 1024 less") != std::string::npos;
    EXPECT_TRUE(told) << "the start-up line gives the cap and where it comes from";
    std::filesystem::remove(log);
}

} // namespace
