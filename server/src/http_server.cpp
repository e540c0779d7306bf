#include "http_server.h"

#include "log.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace mh
{
namespace
{

using Clock = std::chrono::steady_clock;

struct RequestState
{
    HttpServer::Tracked* conn = nullptr;
    bool begun = false;
    std::string body;
    bool tooLarge = false;
    bool waiting = false;       // suspended until its write is durable or its hashing done
    bool wasSuspended = false;  // counted in HttpServer::suspended until it is completed
    Deferred deferred;
};

// Runs on the score writer's or a hashing thread once the reply is ready: the connection goes back to its
// thread.
void resumeConnection(void* context)
{
    MHD_resume_connection(static_cast<MHD_Connection*>(context));
}

const char* kText = "text/plain; charset=utf-8";

MHD_Result send(HttpServer& s, MHD_Connection* c, unsigned status, const std::string& text, const char* type)
{
    MHD_Response* r =
        MHD_create_response_from_buffer(text.size(), const_cast<char*>(text.data()), MHD_RESPMEM_MUST_COPY);
    MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, type);
    if (!s.settings().allowOrigin.empty())
        MHD_add_response_header(r, MHD_HTTP_HEADER_ACCESS_CONTROL_ALLOW_ORIGIN, s.settings().allowOrigin.c_str());
    // While stopping, every answer closes its connection, so that keep-alive clients go and the drain ends.
    if (s.stopping.load())
        MHD_add_response_header(r, MHD_HTTP_HEADER_CONNECTION, "close");
    MHD_Result ret = MHD_queue_response(c, status, r);
    MHD_destroy_response(r);
    return ret;
}

// The peer's address as text, or nothing when it has none we know.
std::optional<std::string> peerAddress(MHD_Connection* c)
{
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!info || !info->client_addr)
        return std::nullopt;
    char buf[INET6_ADDRSTRLEN] = {};
    const sockaddr* sa = info->client_addr;
    if (sa->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, buf, sizeof buf);
    else if (sa->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, buf, sizeof buf);
    else
        return std::nullopt;
    return std::string(buf);
}

// The client's address for the per-address limits; nothing when the request must be refused.
std::optional<std::string> clientAddress(MHD_Connection* c, bool trustForwarded)
{
    if (trustForwarded)
    {
        const char* xff = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "X-Forwarded-For");
        if (!xff)
            return peerAddress(c);
        return forwardedClientAddress(xff);
    }
    return peerAddress(c).value_or("?");
}

const char* pictureType(const std::string& name)
{
    auto ends = [&](const char* ext)
    {
        size_t n = std::strlen(ext);
        return name.size() >= n && name.compare(name.size() - n, n, ext) == 0;
    };
    if (ends(".png"))
        return "image/png";
    if (ends(".jpg") || ends(".jpeg"))
        return "image/jpeg";
    if (ends(".gif"))
        return "image/gif";
    if (ends(".webp"))
        return "image/webp";
    return "application/octet-stream";
}

const char* webType(const std::string& name)
{
    auto ends = [&](const char* ext)
    {
        size_t n = std::strlen(ext);
        return name.size() >= n && name.compare(name.size() - n, n, ext) == 0;
    };
    if (ends(".html"))
        return "text/html; charset=utf-8";
    if (ends(".js"))
        return "text/javascript; charset=utf-8";
    if (ends(".wasm"))
        return "application/wasm"; // browsers compile it while it arrives only with this type
    return pictureType(name);
}

// A file straight inside dir (no folders, nothing hidden), or Not found.
MHD_Result serveFile(HttpServer& s, MHD_Connection* c, const std::string& dir, const std::string& name,
                     const char* type)
{
    bool safe = !name.empty() && name.find("..") == std::string::npos &&
                name.find('/') == std::string::npos && name.find('\\') == std::string::npos && name[0] != '.';
    if (dir.empty() || !safe)
        return send(s, c, MHD_HTTP_NOT_FOUND, "Not found", kText);
    std::ifstream in(dir + "/" + name, std::ios::binary);
    if (!in)
        return send(s, c, MHD_HTTP_NOT_FOUND, "Not found", kText);
    std::ostringstream data;
    data << in.rdbuf();
    return send(s, c, MHD_HTTP_OK, data.str(), type);
}

HttpServer::Tracked* trackedOf(MHD_Connection* c)
{
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<HttpServer::Tracked*>(info->socket_context) : nullptr;
}

int64_t nowNanos()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

void setPhase(HttpServer::Tracked* t, HttpServer::Tracked::Phase phase)
{
    if (!t)
        return;
    t->sinceNanos.store(nowNanos(), std::memory_order_relaxed);
    t->phase.store(phase, std::memory_order_release);
}

// Called once per request, as soon as its first line is in: the request's deadline starts here.
void* onRequestLine(void* cls, const char*, MHD_Connection* c)
{
    auto& server = *static_cast<HttpServer*>(cls);
    auto rs = std::make_unique<RequestState>();
    rs->conn = trackedOf(c);
    setPhase(rs->conn, HttpServer::Tracked::Reading);
    server.inFlight.fetch_add(1);
    return rs.release();
}

MHD_Result onRequest(void* cls, MHD_Connection* c, const char* url, const char* method, const char*,
                     const char* upload, size_t* uploadSize, void** state)
{
    auto& server = *static_cast<HttpServer*>(cls);
    auto* rs = static_cast<RequestState*>(*state);
    if (!rs->begun)
    {
        rs->begun = true;
        return MHD_YES;
    }
    if (rs->waiting)
    {
        rs->waiting = false;
        return send(server, c, MHD_HTTP_OK, server.service().finish(rs->deferred), kText);
    }
    if (*uploadSize > 0)
    {
        if (rs->body.size() + *uploadSize > server.settings().maxBody)
            rs->tooLarge = true;
        else
            rs->body.append(upload, *uploadSize);
        *uploadSize = 0;
        return MHD_YES;
    }
    setPhase(rs->conn, HttpServer::Tracked::Answering);
    std::string path(url);
    std::string m(method);
    if (m == "GET" || m == "HEAD")
    {
        if (path == "/health")
            return send(server, c, MHD_HTTP_OK, "OK", kText);
        if (path.rfind("/promo/", 0) == 0)
            return serveFile(server, c, server.settings().staticDir, path.substr(7), pictureType(path));
        const std::string name = path == "/" ? "index.html" : path.substr(1);
        return serveFile(server, c, server.settings().webDir, name, webType(name));
    }
    std::string script = path.substr(
        path.find_first_not_of('/') == std::string::npos ? path.size() : path.find_first_not_of('/'));
    if (m != "POST" || !server.service().knowsScript(script))
        return send(server, c, MHD_HTTP_NOT_FOUND, "Not found", kText);
    if (rs->tooLarge)
        return send(server, c, MHD_HTTP_CONTENT_TOO_LARGE, "e1", kText);
    // Only sign-in and account creation need the client's address (for their per-address limits).
    std::string address;
    if (script == "loginUser.php" || script == "createUser.php")
    {
        auto known = clientAddress(c, server.settings().trustForwardedFor);
        if (!known)
            return send(server, c, MHD_HTTP_BAD_REQUEST, "e1", kText); // a forwarded address that is not one
        address = std::move(*known);
    }
    auto reply = server.service().start(script, rs->body, address, rs->deferred);
    if (!reply)
    {
        // Suspended before it is handed over, so that the writer or the hashing can only resume a suspended
        // connection.
        rs->waiting = true;
        rs->wasSuspended = true;
        server.suspended.fetch_add(1);
        rs->deferred.done = &resumeConnection;
        rs->deferred.context = c;
        MHD_suspend_connection(c);
        server.service().submit(rs->deferred);
        return MHD_YES;
    }
    return send(server, c, MHD_HTTP_OK, *reply, script == "ourGames3.php" ? "application/json" : kText);
}

void onCompleted(void* cls, MHD_Connection*, void** state, MHD_RequestTerminationCode)
{
    std::unique_ptr<RequestState> rs(static_cast<RequestState*>(*state));
    if (!rs)
        return;
    *state = nullptr;
    auto& server = *static_cast<HttpServer*>(cls);
    setPhase(rs->conn, HttpServer::Tracked::Idle);
    if (rs->wasSuspended)
        server.suspended.fetch_sub(1);
    server.inFlight.fetch_sub(1);
}

void onConnection(void* cls, MHD_Connection* c, void** socketContext, MHD_ConnectionNotificationCode code)
{
    auto& server = *static_cast<HttpServer*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED)
    {
        auto t = std::make_unique<HttpServer::Tracked>();
        const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
        t->fd = info ? info->connect_fd : -1;
        t->sinceNanos = nowNanos();
        server.track(t.get());
        *socketContext = t.release();
    }
    else if (code == MHD_CONNECTION_NOTIFY_CLOSED)
    {
        std::unique_ptr<HttpServer::Tracked> t(static_cast<HttpServer::Tracked*>(*socketContext));
        *socketContext = nullptr;
        if (t)
            server.untrack(t.get());
    }
}

// libmicrohttpd's own messages (refused connections, broken requests), throttled.
void onLog(void* cls, const char* format, va_list ap)
{
    auto& server = *static_cast<HttpServer*>(cls);
    uint64_t held = 0;
    if (!server.log.admit(Clock::now(), &held))
        return;
    char line[512];
    std::vsnprintf(line, sizeof line, format, ap);
    size_t n = std::strlen(line);
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r'))
        line[--n] = 0;
    if (held > 0)
        logLine("http: %s (%llu more such lines held back)", line, static_cast<unsigned long long>(held));
    else
        logLine("http: %s", line);
}

} // namespace

bool LogThrottle::admit(Clock::time_point now, uint64_t* suppressed)
{
    std::lock_guard lock(mutex_);
    if (now - periodStart_ >= period_)
    {
        periodStart_ = now;
        used_ = 0;
    }
    if (used_ >= burst_)
    {
        ++held_;
        return false;
    }
    ++used_;
    *suppressed = held_;
    held_ = 0;
    return true;
}

std::optional<std::string> forwardedClientAddress(std::string_view header)
{
    // The proxy appends the address it saw to whatever the client sent: only the last entry is its own.
    size_t comma = header.rfind(',');
    std::string_view last = comma == std::string_view::npos ? header : header.substr(comma + 1);
    size_t b = last.find_first_not_of(" \t"), e = last.find_last_not_of(" \t");
    if (b == std::string_view::npos || e - b + 1 >= INET6_ADDRSTRLEN)
        return std::nullopt;
    std::string text(last.substr(b, e - b + 1));
    // Written back in the one canonical form, so that one address is one key however it was spelled.
    unsigned char raw[sizeof(in6_addr)];
    char out[INET6_ADDRSTRLEN] = {};
    if (inet_pton(AF_INET, text.c_str(), raw) == 1)
        inet_ntop(AF_INET, raw, out, sizeof out);
    else if (inet_pton(AF_INET6, text.c_str(), raw) == 1)
        inet_ntop(AF_INET6, raw, out, sizeof out);
    else
        return std::nullopt;
    return std::string(out);
}

HttpServer::HttpServer(Service& service, HttpSettings settings)
    : service_(service)
    , settings_(std::move(settings))
{
}

HttpServer::~HttpServer()
{
    shutdown(0);
}

void HttpServer::track(Tracked* t)
{
    std::lock_guard lock(trackedMutex);
    tracked_.insert(t);
}

void HttpServer::untrack(Tracked* t)
{
    std::lock_guard lock(trackedMutex);
    tracked_.erase(t);
}

// Closes the connections that are past their deadline: a request whose headers and body did not arrive in
// time from its first line, or a connection idle too long in all. The socket is shut down here and
// libmicrohttpd then closes the connection as it would after a client's reset; the counter is told once a
// minute at most.
void HttpServer::watch()
{
    const int64_t deadline = int64_t{settings_.requestDeadlineSeconds} * 1'000'000'000;
    const int64_t idle = int64_t{settings_.idleTimeoutSeconds} * 1'000'000'000;
    uint64_t told = 0;
    auto lastTold = Clock::now();
    std::unique_lock lock(trackedMutex);
    while (!watchStop_)
    {
        auto now = Clock::now();
        const int64_t nanos = nowNanos();
        for (Tracked* t : tracked_)
        {
            int phase = t->phase.load(std::memory_order_acquire);
            if (t->closing || phase == Tracked::Answering || t->fd < 0)
                continue;
            int64_t limit = phase == Tracked::Reading ? deadline : idle;
            if (nanos - t->sinceNanos.load(std::memory_order_relaxed) > limit)
            {
                t->closing = true;
                ::shutdown(t->fd, SHUT_RDWR);
                dropped.fetch_add(1);
            }
        }
        uint64_t total = dropped.load();
        if (total > told && now - lastTold >= std::chrono::seconds(60))
        {
            logLine("%llu slow or idle connections closed in the last minute",
                    static_cast<unsigned long long>(total - told));
            told = total;
            lastTold = now;
        }
        else if (told == 0 && total > 0)
        {
            logLine("closing slow or idle connections (told once a minute)");
            told = total;
            lastTold = now;
        }
        watchWake_.wait_for(lock, std::chrono::milliseconds(200));
    }
}

void HttpServer::start()
{
    // The address: an IPv4 or IPv6 literal or a name, the first address it resolves to.
    addrinfo hints{}, *found = nullptr;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    std::string service = std::to_string(settings_.port);
    if (getaddrinfo(settings_.host.c_str(), service.c_str(), &hints, &found) != 0 || !found)
        throw std::runtime_error("cannot resolve " + settings_.host + "; check --listen");
    sockaddr_storage addr{};
    std::memcpy(&addr, found->ai_addr, found->ai_addrlen);
    bool v6 = found->ai_family == AF_INET6;
    freeaddrinfo(found);
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_ITC | MHD_USE_ERROR_LOG |
                     MHD_ALLOW_SUSPEND_RESUME | (v6 ? MHD_USE_IPv6 : 0);
    daemon_ = MHD_start_daemon(
        flags, settings_.port, nullptr, nullptr, &onRequest, this, MHD_OPTION_EXTERNAL_LOGGER, &onLog, this,
        MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&addr), MHD_OPTION_THREAD_POOL_SIZE,
        static_cast<unsigned>(settings_.threads), MHD_OPTION_CONNECTION_LIMIT, settings_.connectionLimit,
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, settings_.trustForwardedFor ? 0u : settings_.connectionsPerAddress,
        MHD_OPTION_CONNECTION_TIMEOUT, settings_.idleTimeoutSeconds, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
        static_cast<size_t>(64 * 1024), MHD_OPTION_LISTEN_BACKLOG_SIZE, 4096u, MHD_OPTION_URI_LOG_CALLBACK,
        &onRequestLine, this, MHD_OPTION_NOTIFY_COMPLETED, &onCompleted, this, MHD_OPTION_NOTIFY_CONNECTION,
        &onConnection, this, MHD_OPTION_END);
    if (!daemon_)
        throw std::runtime_error(
            "cannot listen on " + settings_.host + ":" + std::to_string(settings_.port) +
            " (another program on that port? an address of another machine?); check --listen");
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
    boundPort_ = info ? info->port : settings_.port;
    watcher_ = std::thread([this] { watch(); });
}

void HttpServer::shutdown(int graceMillis)
{
    if (!daemon_)
        return;
    stopping.store(true);
    MHD_socket listener = MHD_quiesce_daemon(daemon_);
    if (listener != MHD_INVALID_SOCKET)
        close(listener);
    auto deadline = Clock::now() + std::chrono::milliseconds(graceMillis);
    // A request waiting for its write or its hashing always ends, and is answered: it is waited for past the
    // grace time too (libmicrohttpd must never be stopped with a connection suspended).
    while (inFlight.load() > 0 && (Clock::now() < deadline || suspended.load() > 0))
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
    {
        std::lock_guard lock(trackedMutex);
        watchStop_ = true;
    }
    watchWake_.notify_all();
    if (watcher_.joinable())
        watcher_.join();
}

} // namespace mh
