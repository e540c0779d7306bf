#include "front/http_server.h"

#include "operations/log.h"
#include "operations/machine.h"
#include "front/web_files.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace mh
{
namespace
{

using Clock = std::chrono::steady_clock;

// What one thread's daemon hands its callbacks: the server, the thread's wake-up, the reply to /health built
// once, and the thread's requests in flight, counted on a line of their own (every request bumps it twice,
// and the threads would fight over one shared counter) and summed only when the server stops.
struct alignas(64) ThreadSide
{
    HttpServer* server = nullptr;
    int wakeFd = -1;
    MHD_Response* health = nullptr;
    alignas(64) std::atomic<int> inFlight{0};
};

struct RequestState
{
    HttpServer::Tracked* conn = nullptr;
    bool begun = false;
    bool tooLarge = false;
    bool waiting = false;       // suspended until its write is durable or its hashing done
    bool wasSuspended = false;  // counted in HttpServer::suspended until it is completed
    std::string body;
    // Only for the game's scripts: a health check or a file needs none of it.
    std::unique_ptr<Deferred> deferred;
    MHD_Connection* connection = nullptr;
    int wakeFd = -1; // of the thread that drives the connection's daemon
};

// Runs on the score writer's or a hashing thread once the reply is ready: the connection goes back to its
// thread, which is woken, since a daemon driven by our own loop hears of no resumed connection by itself
// (it would answer only at the loop's next timeout, up to a second later).
void resumeConnection(void* context)
{
    auto& rs = *static_cast<RequestState*>(context);
    // Once resumed, the request may be answered and its state gone at any moment.
    const int wakeFd = rs.wakeFd;
    MHD_resume_connection(rs.connection);
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd, &one, sizeof one);
}

const char* kText = "text/plain; charset=utf-8";

// Each connection's memory: its request line and headers, then the reply's headers. The body never lies
// here (it is handed over in pieces and kept beside), and libmicrohttpd clears the whole pool for every
// request, so a pool larger than the largest request costs every reply.
size_t connectionMemory(const HttpSettings& s)
{
    return s.maxHeaders + 4 * 1024;
}

// Names joined by ", ", for the cross-origin headers.
std::string nameList(const std::vector<std::string>& names)
{
    std::string out;
    for (const auto& n : names)
        out += (out.empty() ? "" : ", ") + n;
    return out;
}

// The text's reply with its type, the headers given and the cross-origin ones.
MHD_Response* makeReply(const HttpSettings& s, const std::string& text, const char* type,
                        const std::vector<std::pair<std::string, std::string>>& headers, MHD_ResponseMemoryMode mode)
{
    MHD_Response* r = MHD_create_response_from_buffer(text.size(), const_cast<char*>(text.data()), mode);
    MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, type);
    for (const auto& [name, value] : headers)
        MHD_add_response_header(r, name.c_str(), value.c_str());
    if (!s.allowOrigin.empty())
    {
        MHD_add_response_header(r, MHD_HTTP_HEADER_ACCESS_CONTROL_ALLOW_ORIGIN, s.allowOrigin.c_str());
        // The page may read the account key that a reply carries.
        static const std::string exposed = nameList(Service::replyHeaderNames());
        MHD_add_response_header(r, "Access-Control-Expose-Headers", exposed.c_str());
    }
    return r;
}

const std::string kHealthy = "OK";

MHD_Result send(HttpServer& s, MHD_Connection* c, unsigned status, const std::string& text, const char* type,
                const std::vector<std::pair<std::string, std::string>>& headers = {})
{
    MHD_Response* r = makeReply(s.settings(), text, type, headers, MHD_RESPMEM_MUST_COPY);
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

// A file of dir (see web_files.h), sent from disk: no copy of it in memory per download.
MHD_Result serveFile(HttpServer& s, MHD_Connection* c, const std::string& dir, const std::string& name)
{
    FileReply f = chooseFile(dir, name, MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Accept-Encoding"),
                             MHD_lookup_connection_value(c, MHD_HEADER_KIND, "If-None-Match"));
    if (f.status == MHD_HTTP_NOT_FOUND)
        return send(s, c, MHD_HTTP_NOT_FOUND, "Not found", kText);
    MHD_Response* r = f.status == MHD_HTTP_OK
                          ? MHD_create_response_from_fd(f.size, f.fd)
                          : MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
    if (!r)
    {
        if (f.fd >= 0)
            close(f.fd);
        return MHD_NO;
    }
    if (f.status == MHD_HTTP_OK)
        MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, f.type);
    if (!f.encoding.empty())
        MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_ENCODING, f.encoding.c_str());
    if (f.vary)
        MHD_add_response_header(r, MHD_HTTP_HEADER_VARY, "Accept-Encoding");
    MHD_add_response_header(r, MHD_HTTP_HEADER_ETAG, f.etag.c_str());
    if (!f.cacheControl.empty())
        MHD_add_response_header(r, MHD_HTTP_HEADER_CACHE_CONTROL, f.cacheControl.c_str());
    if (!s.settings().allowOrigin.empty())
        MHD_add_response_header(r, MHD_HTTP_HEADER_ACCESS_CONTROL_ALLOW_ORIGIN, s.settings().allowOrigin.c_str());
    if (s.stopping.load())
        MHD_add_response_header(r, MHD_HTTP_HEADER_CONNECTION, "close");
    MHD_Result ret = MHD_queue_response(c, f.status, r);
    MHD_destroy_response(r);
    return ret;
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
    auto& side = *static_cast<ThreadSide*>(cls);
    auto rs = std::make_unique<RequestState>();
    rs->conn = trackedOf(c);
    if (rs->conn)
        rs->conn->requested.store(true, std::memory_order_relaxed);
    setPhase(rs->conn, HttpServer::Tracked::Reading);
    side.inFlight.fetch_add(1, std::memory_order_relaxed);
    return rs.release();
}

MHD_Result onRequest(void* cls, MHD_Connection* c, const char* url, const char* method, const char*,
                     const char* upload, size_t* uploadSize, void** state)
{
    auto& side = *static_cast<ThreadSide*>(cls);
    auto& server = *side.server;
    auto* rs = static_cast<RequestState*>(*state);
    if (!rs->begun)
    {
        rs->begun = true;
        return MHD_YES;
    }
    if (rs->waiting)
    {
        rs->waiting = false;
        std::string text = server.service().finish(*rs->deferred);
        return send(server, c, rs->deferred->status, text, kText, rs->deferred->replyHeaders);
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
        {
            // While stopping, the reply carries the close (see send).
            if (server.stopping.load() || !side.health)
                return send(server, c, MHD_HTTP_OK, kHealthy, kText);
            return MHD_queue_response(c, MHD_HTTP_OK, side.health);
        }
        if (path.rfind("/promo/", 0) == 0)
            return serveFile(server, c, server.settings().staticDir, path.substr(7));
        return serveFile(server, c, server.settings().webDir, path == "/" ? "index.html" : path.substr(1));
    }
    // A browser asks before it sends the game's own headers to another origin.
    if (m == "OPTIONS" && !server.settings().allowOrigin.empty())
    {
        static const std::string allowed = nameList(Service::requestHeaderNames());
        MHD_Response* r = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
        MHD_add_response_header(r, MHD_HTTP_HEADER_ACCESS_CONTROL_ALLOW_ORIGIN,
                                server.settings().allowOrigin.c_str());
        MHD_add_response_header(r, "Access-Control-Allow-Methods", "POST");
        MHD_add_response_header(r, "Access-Control-Allow-Headers", allowed.c_str());
        MHD_add_response_header(r, "Access-Control-Max-Age", "600");
        MHD_Result ret = MHD_queue_response(c, MHD_HTTP_NO_CONTENT, r);
        MHD_destroy_response(r);
        return ret;
    }
    std::string script = path.substr(
        path.find_first_not_of('/') == std::string::npos ? path.size() : path.find_first_not_of('/'));
    if (m != "POST" || !server.service().knowsScript(script))
        return send(server, c, MHD_HTTP_NOT_FOUND, "Not found", kText);
    if (rs->tooLarge)
        return send(server, c, MHD_HTTP_CONTENT_TOO_LARGE, "e1", kText);
    // Only sign-in, account creation and a best with its replay need the client's address (for their
    // per-address limits).
    std::string address;
    if (script == "loginUser.php" || script == "createUser.php")
    {
        auto known = clientAddress(c, server.settings().trustForwardedFor);
        if (!known)
            return send(server, c, MHD_HTTP_BAD_REQUEST, "e1", kText); // a forwarded address that is not one
        address = std::move(*known);
    }
    else if (script == "mh_leaderboardSelectID.php" && MHD_lookup_connection_value(c, MHD_HEADER_KIND, kReplayHeader))
    {
        // The board's reply stays as it is: a forwarded value that is no address is paced as one sender.
        address = clientAddress(c, server.settings().trustForwardedFor).value_or("?");
    }
    rs->deferred = std::make_unique<Deferred>();
    Deferred& deferred = *rs->deferred;
    for (const std::string& name : Service::requestHeaderNames())
        if (const char* value = MHD_lookup_connection_value(c, MHD_HEADER_KIND, name.c_str()))
            deferred.headers.emplace_back(name, value);
    auto reply = server.service().start(script, rs->body, address, deferred);
    if (!reply)
    {
        // Suspended before it is handed over, so that the writer or the hashing can only resume a suspended
        // connection.
        rs->waiting = true;
        rs->wasSuspended = true;
        server.suspended.fetch_add(1);
        rs->connection = c;
        rs->wakeFd = side.wakeFd;
        deferred.done = &resumeConnection;
        deferred.context = rs;
        MHD_suspend_connection(c);
        server.service().submit(deferred);
        return MHD_YES;
    }
    return send(server, c, deferred.status, *reply, script == "ourGames3.php" ? "application/json" : kText,
                deferred.replyHeaders);
}

void onCompleted(void* cls, MHD_Connection*, void** state, MHD_RequestTerminationCode)
{
    std::unique_ptr<RequestState> rs(static_cast<RequestState*>(*state));
    if (!rs)
        return;
    *state = nullptr;
    auto& side = *static_cast<ThreadSide*>(cls);
    setPhase(rs->conn, HttpServer::Tracked::Idle);
    if (rs->wasSuspended)
        side.server->suspended.fetch_sub(1);
    side.inFlight.fetch_sub(1, std::memory_order_release);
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
        if (!server.settings().trustForwardedFor && server.settings().connectionsPerAddress > 0)
            t->address = peerAddress(c).value_or("");
        bool keep = server.track(t.get());
        if (!keep && t->fd >= 0)
            ::shutdown(t->fd, SHUT_RDWR); // libmicrohttpd closes it as after a client's reset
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

unsigned connectionCap(unsigned long descriptors, unsigned long reserve)
{
    if (descriptors <= reserve + 18)
        return 16;
    // The connections being closed at the cap hold up to an eighth more descriptors for a moment.
    return static_cast<unsigned>(std::min<unsigned long>((descriptors - reserve) * 8 / 9, 10'000'000));
}

// One listening socket, its daemon and the thread that drives it. The thread runs the daemon in a loop of
// its own rather than libmicrohttpd's internal one: that one, alone on its epoll set, goes back to sleep
// after a full batch of events (128) with those connections' requests still unread, and then answers
// nothing until some other event wakes it.
struct HttpServer::Listener
{
    MHD_Daemon* daemon = nullptr;
    int wakeFd = -1; // eventfd: a command is waiting
    enum Command : int
    {
        Run,
        Quiesce, // stop accepting: the listening socket is closed
        Stop,
    };
    std::atomic<int> command{Run};
    std::atomic<bool> quiesced{false};
    std::thread thread;
    ThreadSide side;

    ~Listener()
    {
        if (side.health)
            MHD_destroy_response(side.health);
    }

    void tell(Command c)
    {
        command.store(c);
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wakeFd, &one, sizeof one);
    }

    void loop()
    {
        const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_EPOLL_FD);
        pollfd fds[2] = {{info ? info->epoll_fd : -1, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        for (;;)
        {
            const int c = command.load();
            if (c >= Quiesce && !quiesced.load())
            {
                MHD_socket listener = MHD_quiesce_daemon(daemon);
                if (listener != MHD_INVALID_SOCKET)
                    ::close(listener);
                quiesced.store(true);
            }
            if (c == Stop)
                return;
            // The daemon's own timeout says when it must run again: 0 while it still has data to handle.
            MHD_UNSIGNED_LONG_LONG timeout = 0;
            int wait = 1000;
            if (MHD_get_timeout(daemon, &timeout) == MHD_YES)
                wait = static_cast<int>(std::min<MHD_UNSIGNED_LONG_LONG>(timeout, 1000));
            if (wait > 0 && ::poll(fds, 2, wait) > 0 && (fds[1].revents & POLLIN))
            {
                uint64_t n = 0;
                [[maybe_unused]] ssize_t r = ::read(wakeFd, &n, sizeof n);
            }
            MHD_run(daemon);
        }
    }
};

bool HttpServer::track(Tracked* t)
{
    std::lock_guard lock(trackedMutex);
    tracked_.insert(t);
    bool keep = true;
    if (!t->address.empty() && ++perAddress_[t->address] > settings_.connectionsPerAddress)
        keep = false;
    const size_t cap = settings_.connectionLimit;
    // Connections already shut down hold their descriptors for a moment longer, until their thread closes
    // them: past an eighth more than the cap, new ones are refused.
    if (keep && tracked_.size() > cap + cap / 8)
        keep = false;
    // Near the cap, the longest idle make room, in one go so that the search runs once per many new ones,
    // and early enough that their threads have closed them before a burst of new ones reaches the bound.
    if (keep && tracked_.size() - closing_ > cap - cap / 16)
        evictIdle(cap - cap / 4);
    if (!keep)
    {
        t->closing = true;
        ++closing_;
        refused.fetch_add(1, std::memory_order_relaxed);
    }
    open.store(static_cast<unsigned>(tracked_.size() - closing_), std::memory_order_relaxed);
    held.store(static_cast<unsigned>(tracked_.size()), std::memory_order_relaxed);
    return keep;
}

void HttpServer::untrack(Tracked* t)
{
    std::lock_guard lock(trackedMutex);
    if (tracked_.erase(t) == 0)
        return;
    if (t->closing)
        --closing_;
    if (!t->address.empty())
        if (auto it = perAddress_.find(t->address); it != perAddress_.end() && --it->second == 0)
            perAddress_.erase(it);
    open.store(static_cast<unsigned>(tracked_.size() - closing_), std::memory_order_relaxed);
    held.store(static_cast<unsigned>(tracked_.size()), std::memory_order_relaxed);
}

// Under trackedMutex: closes idle connections, those that never sent a request first and then the longest
// idle, until at most `target` stay open (or nothing idle is left).
void HttpServer::evictIdle(size_t target)
{
    const size_t live = tracked_.size() - closing_;
    if (live <= target)
        return;
    std::vector<Tracked*> idle;
    idle.reserve(tracked_.size());
    for (Tracked* t : tracked_)
        if (!t->closing && t->fd >= 0 && t->phase.load(std::memory_order_acquire) == Tracked::Idle)
            idle.push_back(t);
    const size_t n = std::min(idle.size(), live - target);
    auto first = [](const Tracked* a, const Tracked* b)
    {
        const bool ra = a->requested.load(std::memory_order_relaxed),
                   rb = b->requested.load(std::memory_order_relaxed);
        if (ra != rb)
            return !ra;
        return a->sinceNanos.load(std::memory_order_relaxed) < b->sinceNanos.load(std::memory_order_relaxed);
    };
    if (n < idle.size())
        std::nth_element(idle.begin(), idle.begin() + static_cast<std::ptrdiff_t>(n), idle.end(), first);
    for (size_t i = 0; i < n; ++i)
    {
        idle[i]->closing = true;
        ++closing_;
        ::shutdown(idle[i]->fd, SHUT_RDWR);
    }
    evicted.fetch_add(n, std::memory_order_relaxed);
    open.store(static_cast<unsigned>(tracked_.size() - closing_), std::memory_order_relaxed);
}

// Closes the connections that are past their deadline: a request whose headers and body did not arrive in
// time from its first line, a connection that sent nothing within that time, or a connection idle too long
// in all. The socket is shut down here and libmicrohttpd then closes the connection as it would after a
// client's reset; the counts are told once a minute at most.
void HttpServer::watch()
{
    const int64_t deadline = int64_t{settings_.requestDeadlineSeconds} * 1'000'000'000;
    const int64_t idle = int64_t{settings_.idleTimeoutSeconds} * 1'000'000'000;
    uint64_t told = 0;
    auto lastTold = Clock::now() - std::chrono::seconds(60);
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
            const bool asked = t->requested.load(std::memory_order_relaxed);
            int64_t limit = phase == Tracked::Reading || !asked ? deadline : idle;
            if (nanos - t->sinceNanos.load(std::memory_order_relaxed) > limit)
            {
                t->closing = true;
                ++closing_;
                ::shutdown(t->fd, SHUT_RDWR);
                dropped.fetch_add(1);
            }
        }
        uint64_t total = dropped.load() + evicted.load() + refused.load();
        if (total > told && now - lastTold >= std::chrono::seconds(60))
        {
            logLine(
                "connections closed so far: %llu slow or idle past their deadline, %llu idle ones to make "
                "room at the cap of %u, %llu new ones refused (over the cap or over %u from one address); "
                "%u open now (told once a minute; raise ulimit -n for a higher cap)",
                static_cast<unsigned long long>(dropped.load()),
                static_cast<unsigned long long>(evicted.load()), settings_.connectionLimit,
                static_cast<unsigned long long>(refused.load()), settings_.connectionsPerAddress,
                static_cast<unsigned>(tracked_.size()));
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
    const socklen_t addrLen = found->ai_addrlen;
    const bool v6 = found->ai_family == AF_INET6;
    freeaddrinfo(found);
    const std::string where = settings_.host + ":" + std::to_string(settings_.port);
    auto failed = [&](const char* what)
    {
        return std::runtime_error("cannot listen on " + where + " (" + what + ": " + std::strerror(errno) +
                                  "; another program on that port? an address of another machine?); check "
                                  "--listen");
    };
    const unsigned threads = settings_.threads ? settings_.threads : usableCores();
    // Every listener's socket joins one SO_REUSEPORT group; the kernel lets only this user's sockets join,
    // and a name of our own keeps a second server of ours off the same address (it would take half the
    // connections of this one).
    std::vector<int> sockets;
    auto closeAll = [&]
    {
        for (int fd : sockets)
            ::close(fd);
    };
    for (unsigned i = 0; i < threads; ++i)
    {
        int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
        {
            closeAll();
            throw failed("socket");
        }
        sockets.push_back(fd);
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
        if (v6)
            ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        if (i == 0 && !claimAddress(addr))
        {
            closeAll();
            throw std::runtime_error(
                "cannot listen on " + where +
                ": another mirrorhop-server listens there; stop it or give another --listen");
        }
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), addrLen) != 0 || ::listen(fd, 4096) != 0)
        {
            closeAll();
            throw failed("bind");
        }
        if (i == 0)
        {
            // With port 0 the first socket drew a free port; the others join it there.
            sockaddr_storage bound{};
            socklen_t len = sizeof bound;
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
            addr = bound;
            boundPort_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                  : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
        }
    }
    const unsigned flags =
        MHD_USE_EPOLL | MHD_USE_ITC | MHD_USE_ERROR_LOG | MHD_ALLOW_SUSPEND_RESUME | (v6 ? MHD_USE_IPv6 : 0);
    for (size_t i = 0; i < sockets.size(); ++i)
    {
        auto l = std::make_unique<Listener>();
        l->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        l->side.server = this;
        l->side.wakeFd = l->wakeFd;
        l->side.health = makeReply(settings_, kHealthy, kText, {}, MHD_RESPMEM_PERSISTENT);
        // Each daemon may hold every connection: the cap is kept over all of them in track().
        l->daemon = MHD_start_daemon(
            flags, 0, nullptr, nullptr, &onRequest, &l->side, MHD_OPTION_EXTERNAL_LOGGER, &onLog, this,
            MHD_OPTION_LISTEN_SOCKET, sockets[i], MHD_OPTION_CONNECTION_LIMIT,
            settings_.connectionLimit + settings_.connectionLimit / 8 + 64,
            MHD_OPTION_PER_IP_CONNECTION_LIMIT, 0u, MHD_OPTION_CONNECTION_TIMEOUT,
            settings_.idleTimeoutSeconds, MHD_OPTION_CONNECTION_MEMORY_LIMIT, connectionMemory(settings_),
            MHD_OPTION_URI_LOG_CALLBACK, &onRequestLine, &l->side, MHD_OPTION_NOTIFY_COMPLETED,
            &onCompleted, &l->side, MHD_OPTION_NOTIFY_CONNECTION, &onConnection, this, MHD_OPTION_END);
        if (!l->daemon || l->wakeFd < 0)
        {
            if (l->wakeFd >= 0)
                ::close(l->wakeFd);
            for (size_t j = i; j < sockets.size(); ++j)
                ::close(sockets[j]);
            stopListeners();
            releaseAddress();
            throw std::runtime_error("cannot listen on " + where + ": the HTTP library refused to start");
        }
        listeners_.push_back(std::move(l));
    }
    for (auto& l : listeners_)
        l->thread = std::thread([&l = *l] { l.loop(); });
    watcher_ = std::thread([this] { watch(); });
}

int HttpServer::inFlight() const
{
    int n = 0;
    for (const auto& l : listeners_)
        n += l->side.inFlight.load(std::memory_order_acquire);
    return n;
}

void HttpServer::stopListeners()
{
    for (auto& l : listeners_)
        if (l->thread.joinable())
            l->tell(Listener::Stop);
    for (auto& l : listeners_)
    {
        if (l->thread.joinable())
            l->thread.join();
        MHD_stop_daemon(l->daemon);
        ::close(l->wakeFd);
    }
    listeners_.clear();
}

void HttpServer::shutdown(int graceMillis)
{
    if (listeners_.empty())
        return;
    stopping.store(true);
    for (auto& l : listeners_)
        l->tell(Listener::Quiesce);
    for (auto& l : listeners_)
        while (!l->quiesced.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    releaseAddress();
    auto deadline = Clock::now() + std::chrono::milliseconds(graceMillis);
    // A request waiting for its write or its hashing always ends, and is answered: it is waited for past the
    // grace time too (libmicrohttpd must never be stopped with a connection suspended).
    while (inFlight() > 0 && (Clock::now() < deadline || suspended.load() > 0))
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    stopListeners();
    {
        std::lock_guard lock(trackedMutex);
        watchStop_ = true;
    }
    watchWake_.notify_all();
    if (watcher_.joinable())
        watcher_.join();
}

// An abstract local socket named after the address: bound while this server listens there, so that a second
// server of ours on the same address fails to bind it.
bool HttpServer::claimAddress(const sockaddr_storage& addr)
{
    char host[INET6_ADDRSTRLEN] = {};
    uint16_t port = 0;
    if (addr.ss_family == AF_INET6)
    {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(addr);
        inet_ntop(AF_INET6, &a.sin6_addr, host, sizeof host);
        port = ntohs(a.sin6_port);
    }
    else
    {
        const auto& a = reinterpret_cast<const sockaddr_in&>(addr);
        inet_ntop(AF_INET, &a.sin_addr, host, sizeof host);
        port = ntohs(a.sin_port);
    }
    if (port == 0)
        return true; // a free port drawn by the kernel is nobody else's
    addressClaim_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un name{};
    name.sun_family = AF_UNIX;
    const int len = std::snprintf(name.sun_path + 1, sizeof name.sun_path - 1, "mirrorhop-server %s %u", host,
                                  static_cast<unsigned>(port));
    if (addressClaim_ >= 0 &&
        ::bind(addressClaim_, reinterpret_cast<sockaddr*>(&name),
               static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + static_cast<size_t>(len))) == 0)
        return true;
    releaseAddress();
    return false;
}

void HttpServer::releaseAddress()
{
    if (addressClaim_ >= 0)
        ::close(addressClaim_);
    addressClaim_ = -1;
}

} // namespace mh
