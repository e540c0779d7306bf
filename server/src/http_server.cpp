#include "http_server.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace mh
{
namespace
{

struct RequestState
{
    std::string body;
    bool tooLarge = false;
    bool waiting = false; // suspended until its best-score write is durable
    Deferred deferred;
};

// Runs on the score writer's thread once the write is durable: the connection goes back to its thread.
void resumeAfterWrite(void* context)
{
    MHD_resume_connection(static_cast<MHD_Connection*>(context));
}

MHD_Result send(MHD_Connection* c, unsigned status, const std::string& text, const char* type)
{
    MHD_Response* r =
        MHD_create_response_from_buffer(text.size(), const_cast<char*>(text.data()), MHD_RESPMEM_MUST_COPY);
    MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, type);
    MHD_Result ret = MHD_queue_response(c, status, r);
    MHD_destroy_response(r);
    return ret;
}

const char* kText = "text/plain; charset=utf-8";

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

MHD_Result servePicture(HttpServer& s, MHD_Connection* c, const std::string& name)
{
    bool safe = !name.empty() && name.find("..") == std::string::npos &&
                name.find('/') == std::string::npos && name.find('\\') == std::string::npos && name[0] != '.';
    if (s.settings().staticDir.empty() || !safe)
        return send(c, MHD_HTTP_NOT_FOUND, "Not found", kText);
    std::ifstream in(s.settings().staticDir + "/" + name, std::ios::binary);
    if (!in)
        return send(c, MHD_HTTP_NOT_FOUND, "Not found", kText);
    std::ostringstream data;
    data << in.rdbuf();
    return send(c, MHD_HTTP_OK, data.str(), pictureType(name));
}

MHD_Result onRequest(void* cls, MHD_Connection* c, const char* url, const char* method, const char*,
                     const char* upload, size_t* uploadSize, void** state)
{
    auto& server = *static_cast<HttpServer*>(cls);
    auto* rs = static_cast<RequestState*>(*state);
    if (!rs)
    {
        *state = std::make_unique<RequestState>().release();
        server.inFlight.fetch_add(1);
        return MHD_YES;
    }
    if (rs->waiting)
    {
        rs->waiting = false;
        return send(c, MHD_HTTP_OK, server.service().finish(rs->deferred), kText);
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
    std::string path(url);
    std::string m(method);
    if (m == "GET" || m == "HEAD")
    {
        if (path == "/health")
            return send(c, MHD_HTTP_OK, "OK", kText);
        if (path.rfind("/promo/", 0) == 0)
            return servePicture(server, c, path.substr(7));
        return send(c, MHD_HTTP_NOT_FOUND, "Not found", kText);
    }
    std::string script = path.substr(
        path.find_first_not_of('/') == std::string::npos ? path.size() : path.find_first_not_of('/'));
    if (m != "POST" || !server.service().knowsScript(script))
        return send(c, MHD_HTTP_NOT_FOUND, "Not found", kText);
    if (rs->tooLarge)
        return send(c, MHD_HTTP_CONTENT_TOO_LARGE, "e1", kText);
    // Only sign-in and account creation need the client's address (for their per-address limits).
    std::string address;
    if (script == "loginUser.php" || script == "createUser.php")
    {
        auto known = clientAddress(c, server.settings().trustForwardedFor);
        if (!known)
            return send(c, MHD_HTTP_BAD_REQUEST, "e1", kText); // a forwarded address that is not one
        address = std::move(*known);
    }
    auto reply = server.service().start(script, rs->body, address, rs->deferred);
    if (!reply)
    {
        // Suspended before the write is queued, so that the writer can only resume a suspended connection.
        rs->waiting = true;
        rs->deferred.write.done = &resumeAfterWrite;
        rs->deferred.write.context = c;
        MHD_suspend_connection(c);
        server.service().submit(rs->deferred);
        return MHD_YES;
    }
    return send(c, MHD_HTTP_OK, *reply, script == "ourGames3.php" ? "application/json" : kText);
}

void onCompleted(void* cls, MHD_Connection*, void** state, MHD_RequestTerminationCode)
{
    std::unique_ptr<RequestState> rs(static_cast<RequestState*>(*state));
    if (!rs)
        return;
    *state = nullptr;
    static_cast<HttpServer*>(cls)->inFlight.fetch_sub(1);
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
    if (daemon_)
        MHD_stop_daemon(daemon_);
}

void HttpServer::start()
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(settings_.port);
    if (inet_pton(AF_INET, settings_.host.c_str(), &addr.sin_addr) != 1)
        throw std::runtime_error("not an IPv4 address: " + settings_.host);
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_ITC | MHD_USE_ERROR_LOG |
                     MHD_ALLOW_SUSPEND_RESUME;
    daemon_ = MHD_start_daemon(
        flags, settings_.port, nullptr, nullptr, &onRequest, this, MHD_OPTION_SOCK_ADDR, &addr,
        MHD_OPTION_THREAD_POOL_SIZE, static_cast<unsigned>(settings_.threads), MHD_OPTION_CONNECTION_LIMIT,
        settings_.connectionLimit, MHD_OPTION_CONNECTION_TIMEOUT, settings_.idleTimeoutSeconds,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<size_t>(64 * 1024), MHD_OPTION_LISTEN_BACKLOG_SIZE,
        4096u, MHD_OPTION_NOTIFY_COMPLETED, &onCompleted, this, MHD_OPTION_END);
    if (!daemon_)
        throw std::runtime_error("cannot listen on " + settings_.host + ":" + std::to_string(settings_.port));
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
    boundPort_ = info ? info->port : settings_.port;
}

void HttpServer::shutdown(int graceMillis)
{
    if (!daemon_)
        return;
    MHD_socket listener = MHD_quiesce_daemon(daemon_);
    if (listener != MHD_INVALID_SOCKET)
        close(listener);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMillis);
    while (inFlight.load() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
}

} // namespace mh
