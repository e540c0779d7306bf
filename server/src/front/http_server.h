#pragma once
// The HTTP front: one listening socket per thread (SO_REUSEPORT, so the kernel spreads new connections
// evenly over the threads), each with a libmicrohttpd daemon in epoll mode that its thread drives itself.
//
// Connections, as the deadline watch sees them:
// | phase     | ends when                       | closed by the watch after                                 |
// |-----------|---------------------------------|-----------------------------------------------------------|
// | Idle      | a request line arrives          | the request deadline if it never sent one, else idle time |
// | Reading   | headers and body are in         | the request deadline from its first line                  |
// | Answering | the reply is queued             | never (it may wait for a write or the hashing)            |
// At the connection cap the longest idle ones go first (those that never sent a request before the rest), so
// that a crowd of idle connections cannot keep new players out.
#include "operations/log.h"
#include "protocol/service.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct sockaddr_storage;

struct MHD_Connection;

namespace mh
{

struct HttpSettings
{
    std::string host = "127.0.0.1"; // an IPv4 or IPv6 address or a name
    uint16_t port = 8080;           // 0: any free port
    unsigned threads = 0;           // 0: one per usable core
    // Open connections in all, below the process's descriptor limit (see connectionCap); at the cap the
    // longest idle are closed for new ones. Those being closed hold up to an eighth more descriptors.
    unsigned connectionLimit = 20000;
    unsigned connectionsPerAddress = 64; // 0: no cap (behind a proxy every connection comes from it)
    // A connection may wait this long for its first request or between requests, in all, however it
    // dribbles bytes.
    unsigned idleTimeoutSeconds = 120;
    // A request's headers and body must arrive within this time of its first line.
    unsigned requestDeadlineSeconds = 10;
    size_t maxBody = 16 * 1024;
    // A request's line and headers must fit in this (bytes); larger ones are answered 431.
    size_t maxHeaders = 12 * 1024;
    std::string staticDir;          // pictures of the cross-promotion list, served under /promo/
    std::string webDir;             // the game's web build, served under /
    std::string allowOrigin;        // the one other origin whose pages may read the replies
    bool trustForwardedFor = false; // behind a proxy: the client address is the last X-Forwarded-For entry
};

// The connections a server may hold with `descriptors` open files allowed: what is left after `reserve`
// for the store, Redis, files and the server's own sockets, at least 16.
unsigned connectionCap(unsigned long descriptors, unsigned long reserve);

// The client's address from a proxy's X-Forwarded-For header: its last entry (the one the proxy appended),
// in canonical form; nothing when that entry is not an IPv4 or IPv6 address.
std::optional<std::string> forwardedClientAddress(std::string_view header);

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
    unsigned threads() const { return static_cast<unsigned>(listeners_.size()); }
    int inFlight() const; // requests begun and not yet completed, over all threads
    std::atomic<int> suspended{0}; // waiting for a write or the hashing, or answering after it
    std::atomic<bool> stopping{false};
    // Connections past their deadline, closed by the watch thread (for tests and the log).
    std::atomic<uint64_t> dropped{0};
    // Idle connections closed at the cap to make room for new ones, and new ones refused (over the cap with
    // nothing idle to close, or over the per-address cap).
    std::atomic<uint64_t> evicted{0}, refused{0};
    // Connections open now, and the descriptors they hold (those being closed too).
    std::atomic<unsigned> open{0}, held{0};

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
        std::atomic<bool> requested{false}; // a request line has arrived on it
        bool closing = false;               // under trackedMutex
        std::string address;                // the peer, for the per-address cap
    };
    // A new connection; false when it must be closed at once (over a cap).
    bool track(Tracked* t);
    void untrack(Tracked* t);
    std::mutex trackedMutex;
    LogThrottle log{10, std::chrono::seconds(60)};

    struct Listener;

private:
    void watch();
    void evictIdle(size_t target);
    void stopListeners();
    bool claimAddress(const sockaddr_storage& addr);
    void releaseAddress();

    Service& service_;
    HttpSettings settings_;
    std::vector<std::unique_ptr<Listener>> listeners_;
    uint16_t boundPort_ = 0;
    std::unordered_set<Tracked*> tracked_;
    std::unordered_map<std::string, unsigned> perAddress_;
    size_t closing_ = 0; // tracked connections already shut down, not yet closed
    int addressClaim_ = -1;
    std::condition_variable watchWake_;
    bool watchStop_ = false;
    bool evictWanted_ = false;
    std::thread watcher_;
};

} // namespace mh
