#pragma once
// The HTTP front: libmicrohttpd with epoll and a fixed pool of threads.
#include "service.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct MHD_Daemon;

namespace mh
{

struct HttpSettings
{
    std::string host = "127.0.0.1";
    uint16_t port = 8080; // 0: any free port
    unsigned threads = 8;
    unsigned connectionLimit = 20000;
    unsigned idleTimeoutSeconds = 120;
    size_t maxBody = 16 * 1024;
    std::string staticDir;          // pictures of the cross-promotion list, served under /promo/
    bool trustForwardedFor = false; // behind a proxy: the client address is the last X-Forwarded-For entry
};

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
    // Stops accepting, waits up to the grace time for requests in flight, then closes every connection.
    void shutdown(int graceMillis = 10000);

    // Used by the callbacks.
    Service& service() { return service_; }
    const HttpSettings& settings() const { return settings_; }
    std::atomic<int> inFlight{0};

private:
    Service& service_;
    HttpSettings settings_;
    MHD_Daemon* daemon_ = nullptr;
    uint16_t boundPort_ = 0;
};

} // namespace mh
