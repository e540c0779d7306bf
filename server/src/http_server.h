#pragma once
// The HTTP front: libmicrohttpd with epoll and a fixed pool of threads.
#include "service.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>

struct MHD_Daemon;

namespace mh
{

struct HttpSettings
{
    std::string host = "127.0.0.1"; // an IPv4 or IPv6 address or a name
    uint16_t port = 8080;           // 0: any free port
    unsigned threads = 8;
    unsigned connectionLimit = 20000;
    unsigned connectionsPerAddress = 64; // 0: no cap (behind a proxy every connection comes from it)
    // A connection may wait this long for its first request or between requests, in all, however it
    // dribbles bytes.
    unsigned idleTimeoutSeconds = 120;
    // A request's headers and body must arrive within this time of its first line.
    unsigned requestDeadlineSeconds = 10;
    size_t maxBody = 16 * 1024;
    std::string staticDir;          // pictures of the cross-promotion list, served under /promo/
    std::string webDir;             // the game's web build, served under /
    std::string allowOrigin;        // the one other origin whose pages may read the replies
    bool trustForwardedFor = false; // behind a proxy: the client address is the last X-Forwarded-For entry
};

// The client's address from a proxy's X-Forwarded-For header: its last entry (the one the proxy appended),
// in canonical form; nothing when that entry is not an IPv4 or IPv6 address.
std::optional<std::string> forwardedClientAddress(std::string_view header);

// Lets through at most `burst` log lines per `period` and counts the others, so that a flood of failing
// connections cannot flood the log.
class LogThrottle
{
public:
    using Clock = std::chrono::steady_clock;
    LogThrottle(unsigned burst, std::chrono::seconds period)
        : burst_(burst)
        , period_(period)
    {
    }
    // True when a line may be written now; *suppressed then holds how many were held back since the last
    // line written.
    bool admit(Clock::time_point now, uint64_t* suppressed);

private:
    std::mutex mutex_;
    unsigned burst_;
    std::chrono::seconds period_;
    Clock::time_point periodStart_{};
    unsigned used_ = 0;
    uint64_t held_ = 0;
};

class HttpServer
{
public:
    HttpServer(Service& service, HttpSettings settings);
    ~HttpServer();
    void start(); // throws when it cannot listen
    uint16_t port() const { return boundPort_; }
    // Stops accepting and asks every client to close after its answer, waits up to the grace time for
    // requests in flight and, past it, still for every request waiting for a write or the hashing (each is
    // answered), then closes every connection.
    void shutdown(int graceMillis = 10000);

    // Used by the callbacks.
    Service& service() { return service_; }
    const HttpSettings& settings() const { return settings_; }
    std::atomic<int> inFlight{0};
    std::atomic<int> suspended{0}; // waiting for a write or the hashing, or answering after it
    std::atomic<bool> stopping{false};
    // Connections past their deadline, closed by the watch thread (for tests and the log).
    std::atomic<uint64_t> dropped{0};

    // One accepted connection, as the deadline watch sees it.
    // Its phase changes on every request without a lock (the watch only reads it); the set of connections
    // changes under trackedMutex.
    struct Tracked
    {
        int fd = -1;
        enum Phase : int
        {
            Idle,      // before its first request line, or between requests
            Reading,   // headers and body of a request
            Answering, // the request is complete: no deadline (it may wait for a write)
        };
        std::atomic<int> phase{Idle};
        std::atomic<int64_t> sinceNanos{0}; // steady clock, when the phase began
        bool closing = false;               // under trackedMutex
    };
    void track(Tracked* t);
    void untrack(Tracked* t);
    std::mutex trackedMutex;
    LogThrottle log{10, std::chrono::seconds(60)};

private:
    void watch();

    Service& service_;
    HttpSettings settings_;
    MHD_Daemon* daemon_ = nullptr;
    uint16_t boundPort_ = 0;
    std::unordered_set<Tracked*> tracked_;
    std::condition_variable watchWake_;
    bool watchStop_ = false;
    std::thread watcher_;
};

} // namespace mh
