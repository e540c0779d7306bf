/*
 * Runs the server binary as a child process and lets a test reach it over loopback HTTP. A test
 * takes a port from freePort, passes it in the arguments to spawnServer, polls with waitHealthy
 * until the server answers, and at the end gives the pid to exitCode, which reaps the child.
 */
#pragma once
// The server executable as an operator runs it: started with arguments, waited for, on a free port.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace mh::test
{

// Starts the server with these arguments; its messages go to `log` (or nowhere).
inline pid_t spawnServer(const std::vector<std::string>& args, const std::string& log = "/dev/null")
{
    std::vector<char*> argv;
    std::string bin = MIRRORHOP_SERVER_BIN;
    argv.push_back(bin.data());
    // posix_spawn takes non-const char pointers, so argv points into this copy, which must outlive
    // the call.
    std::vector<std::string> copy = args;
    for (auto& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // O_APPEND lets a server started again add to the same log.
    posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

inline int exitCode(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    // As in a shell: a child ended by SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

inline int run(const std::vector<std::string>& args, const std::string& log = "/dev/null")
{
    return exitCode(spawnServer(args, log));
}

inline uint16_t freePort()
{
    // The port is left 0, so bind picks a free one and getsockname reads it back.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// With 200 tries the pauses add up to 5 seconds.
inline bool waitHealthy(httplib::Client& c, int tries = 200)
{
    for (int i = 0; i < tries; ++i)
    {
        if (auto r = c.Get("/health"); r && r->body == "OK")
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

} // namespace mh::test
