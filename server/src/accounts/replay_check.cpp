/*
 * Decides whether a claimed best score is backed by its replay, answering with nothing on success
 * or a reason for the log. The header text is checked cheaply first (present, short enough,
 * decodable, right opening letters), and only then is the verifier started as a child with pipes
 * on its standard input and output. The replay goes in, its labelled lines come back under a
 * wall-clock deadline and a processor limit, and the child is reaped before the answer is judged.
 * The order of closing pipe ends matters, since each side learns from end-of-file that the other
 * has finished.
 */
#include "accounts/replay_check.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace mh
{
namespace
{

int base64UrlValue(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '-')
        return 62;
    if (c == '_')
        return 63;
    return -1;
}

// Both ends of a pipe, closed when it goes.
struct Pipe
{
    // -1 marks an end that is not open. close() puts it back, so the destructor cannot close a
    // descriptor number that the process has since reused for something else.
    int fd[2] = {-1, -1};
    // Close-on-exec keeps these descriptors out of child processes. The verifier gets its ends
    // through the dup2 actions, whose copies do not carry the flag.
    bool open() { return ::pipe2(fd, O_CLOEXEC) == 0; }
    void close(int end)
    {
        if (fd[end] >= 0)
            ::close(fd[end]);
        fd[end] = -1;
    }
    ~Pipe()
    {
        close(0);
        close(1);
    }
};

// Writes all of data to a pipe whose reader may have gone: a reader that left is no signal for the whole
// server, only a failed write.
bool writeAll(int fd, std::string_view data)
{
    sigset_t pipeSignal, before;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    // The mask is per thread, so the other threads' handling of SIGPIPE is untouched.
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
    bool ok = true;
    while (!data.empty())
    {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            ok = false;
            if (errno == EPIPE)
            {
                const timespec none{0, 0};
                sigtimedwait(&pipeSignal, nullptr, &none); // the signal this write left pending
            }
            break;
        }
        // A pipe may take part of the data, so the loop goes on with the rest.
        data.remove_prefix(static_cast<size_t>(n));
    }
    // Must come after the pending signal was taken, or unblocking would deliver it here.
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return ok;
}

// The text after `label ` on the line that starts with it, or nothing.
std::optional<std::string> lineValue(const std::string& text, const std::string& label)
{
    for (size_t at = 0; at < text.size();)
    {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        // The label must be followed by a space. For "total 120" and label "total", at is 0 and
        // end is 9, so 3 characters from position 6 are returned: "120".
        if (text.compare(at, label.size() + 1, label + " ") == 0)
            return text.substr(at + label.size() + 1, end - at - label.size() - 1);
        at = end + 1;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> fromBase64Url(std::string_view value)
{
    // One character left over after groups of four holds 6 bits, too few for a byte. Two or three
    // left over give one or two bytes.
    if (value.size() % 4 == 1)
        return std::nullopt;
    std::string out;
    out.reserve(value.size() * 3 / 4);
    uint32_t bits = 0;
    int held = 0;
    for (char c : value)
    {
        const int v = base64UrlValue(c);
        if (v < 0)
            return std::nullopt;
        bits = (bits << 6) | static_cast<uint32_t>(v);
        held += 6;
        // held counts the bits not yet written. "TUhS" gives 'M' after the second character (12
        // bits, 4 kept), 'H' after the third (10, 2 kept) and 'R' after the fourth (8, none kept).
        // Bits still held at the end are dropped.
        if (held >= 8)
        {
            held -= 8;
            out += static_cast<char>((bits >> held) & 0xFF);
        }
    }
    return out;
}

std::string ReplayCheck::besideThisServer()
{
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return {};
    for (const auto& candidate :
         {self.parent_path() / "mirrorhop-verify", self.parent_path().parent_path() / "mirrorhop-verify"})
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
    return {};
}

std::optional<std::string> ReplayCheck::refusal(std::string_view headerValue, const std::string& id,
                                                long long total) const
{
    if (headerValue.empty())
        return "sent without a replay";
    if (headerValue.size() > kReplayHeaderMax)
        return "the replay is longer than " + std::to_string(kReplayHeaderMax) + " characters";
    const std::optional<std::string> bytes = fromBase64Url(headerValue);
    if (!bytes)
        return "the replay header is not base64url";
    // Bytes shorter than three letters compare unequal too, so an empty or cut replay ends here.
    if (bytes->compare(0, 3, "MHR") != 0)
        return "not a replay";

    Pipe in, out;
    if (!in.open() || !out.open())
        return std::string("the verifier could not be started: ") + std::strerror(errno);
    std::vector<std::string> args = {settings_.verifier};
    if (!settings_.assets.empty())
        args.insert(args.end(), {"--assets", settings_.assets});
    args.emplace_back("-");
    // argv points into the strings of args, so args must not change from here until the spawn.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.fd[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
    // The verifier's error output is discarded and cannot mix with the answer lines.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // Spawned from a pool thread of lowered priority, the re-play keeps that priority.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so errno is not used here.
    if (spawned != 0)
        return std::string("the verifier could not be started: ") + std::strerror(spawned);
    // The parent must drop its copies of the child's ends. While it held the write end of out, the
    // read loop below would never see end-of-file.
    in.close(0);
    out.close(1);
    // The work's own limit: beside busy HTTP threads a re-play at nice 10 gets a small share of a core, so
    // its wall-clock time below says little about what it costs.
    const rlim_t cpu = static_cast<rlim_t>(std::ceil(settings_.cpuSeconds));
    // At the soft limit the kernel sends SIGXCPU, at the hard limit SIGKILL. 10 seconds give 10
    // and 11; a fraction is rounded up, as the limit counts whole seconds.
    const rlimit limit{cpu, cpu + 1};
    ::prlimit(pid, RLIMIT_CPU, &limit, nullptr);

    writeAll(in.fd[1], *bytes);
    // Gives the verifier its end-of-file after the last replay byte.
    in.close(1);
    std::string answer;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(settings_.seconds);
    bool late = false;
    for (;;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        if (left.count() <= 0)
        {
            late = true;
            break;
        }
        pollfd p{out.fd[0], POLLIN, 0};
        // The cast cut off part of a millisecond, so one is added: with 29999.6 ms left the wait
        // is 30000, not 29999.
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()) + 1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue; // the deadline is checked above
        char buf[512];
        const ssize_t n = ::read(out.fd[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // Past this size the output is still read but dropped, so that a talkative child does not
        // block on a full pipe.
        if (answer.size() < 4096)
            answer.append(buf, static_cast<size_t>(n));
    }
    if (late)
        ::kill(pid, SIGKILL);
    int status = 0;
    // Waits for the killed child as well, since an unreaped one would stay behind as a zombie.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    if (late)
    {
        char limit[32];
        std::snprintf(limit, sizeof limit, "%g", settings_.seconds);
        return std::string("the re-play took longer than ") + limit + " s";
    }
    // Looked for before the exit status, so a refusal keeps its reason whatever code the verifier
    // exits with.
    if (auto why = lineValue(answer, "refused:"))
        return "the replay does not re-play: " + *why;
    const auto replayed = lineValue(answer, "total"), player = lineValue(answer, "player");
    // The number shown is the raw wait status: on Linux, exit code 1 appears as 256.
    if (!replayed || !player || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "the verifier gave no answer (status " + std::to_string(status) + ")";
    const long long replayedTotal = std::atoll(replayed->c_str());
    if (*player != id)
    {
        std::string whose = player->substr(0, 64); // the sender's text: digits and letters only in the log
        for (char& c : whose)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '?';
        return "the replay is the run of player " + whose + ", not of this player";
    }
    if (replayedTotal != total)
        return "the replay re-plays to " + std::to_string(replayedTotal) + ", not to " + std::to_string(total);
    return std::nullopt;
}

} // namespace mh
