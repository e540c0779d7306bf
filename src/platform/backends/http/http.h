#pragma once
// Asynchronous HTTP: over the libcurl multi interface on the desktop (http.cpp), over the browser's fetch
// in a browser (backends/web/http.cpp), with one request queue for both (request_queue.h). Requests start
// at once and their replies are delivered from update(), which the frame loop calls, so every callback
// runs on the event loop.
// In blocking mode (the headless harness) update() waits for every request in flight before it
// returns, so replies arrive on the frame after the request and runs stay reproducible.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace mh
{

/// A request in flight; {} names none. Cancelling a finished or stale one does nothing.
struct HttpHandle
{
    uint32_t index = 0; // slot + 1; 0 is none
    uint32_t generation = 0;
};

struct HttpReply
{
    std::string url;
    int status = 0;       ///< HTTP status, 0 on a transport failure
    std::string body;     ///< reply text (empty for downloads)
    std::string error;    ///< transport failure text, empty when an answer came
    std::string filePath; ///< downloads: where the file was written
    /// The reply's headers as (name, value), in the order they came (of the last reply after a redirect).
    std::vector<std::pair<std::string, std::string>> headers;
    bool isError() const { return !error.empty(); }
    /// The value of a reply header (names compared without case), empty when there is none.
    std::string header(const std::string& name) const;
};

using HttpCallback = std::function<void(const HttpReply&)>;

/// The most a reply body may hold unless a request says otherwise, bytes: a reply that runs past its
/// cap fails ("larger than N bytes") instead of filling the memory.
inline constexpr uint64_t HTTP_DEFAULT_MAX_BODY = 1024 * 1024;
/// The most a downloaded file may hold unless a download says otherwise, bytes.
inline constexpr uint64_t HTTP_DEFAULT_MAX_FILE = 8 * 1024 * 1024;

class Http
{
public:
    Http();
    ~Http();
    Http(const Http&) = delete;
    Http& operator=(const Http&) = delete;

    /// Every request has a cap, maxBytes, on what its reply may hold; a longer reply fails. Only a GET
    /// follows redirects; any other method gets the redirect itself as its reply, so that a body is
    /// never sent on to another server.
    HttpHandle get(const std::string& url, HttpCallback done, uint64_t maxBytes = HTTP_DEFAULT_MAX_BODY);
    /// POST of a form body (already encoded), sent as application/x-www-form-urlencoded, with these
    /// headers ("Name: value") besides.
    HttpHandle postForm(const std::string& url, const std::string& body, HttpCallback done,
                        uint64_t maxBytes = HTTP_DEFAULT_MAX_BODY, const std::vector<std::string>& headers = {});
    /// Any method with the given headers ("Name: value") and body (sent when not empty, or always for
    /// POST and PUT). No other header is added.
    HttpHandle request(const std::string& method, const std::string& url, const std::vector<std::string>& headers,
                       const std::string& body, HttpCallback done, uint64_t maxBytes = HTTP_DEFAULT_MAX_BODY);
    /// Downloads into a file; the reply names it. A failed download leaves no file behind; so does a
    /// reply larger than maxBytes.
    HttpHandle download(const std::string& url, const std::string& path, HttpCallback done,
                        uint64_t maxBytes = HTTP_DEFAULT_MAX_FILE);
    /// Cancels a request; its callback never runs.
    void cancel(HttpHandle handle);
    /// Delivers finished requests' replies. Call once a frame.
    void update();
    size_t inFlight() const;

    /// The certificates (a PEM file) that https servers must prove themselves with; "" (the default) is
    /// the system's store. Every https request checks the server's certificate and name.
    void setCaFile(const std::string& path);
    /// Connection and total time-outs, ms.
    void setTimeouts(long connectMs, long totalMs);
    /// See the file comment.
    void setBlocking(bool blocking);
    /// The device's connection state. While offline every request fails at once with "offline".
    void setOnline(bool online);
    bool isOnline() const;

    /// Observers for the trace: a request started, a reply delivered.
    std::function<void(const std::string& method, const std::string& url, const std::string& body)> onRequest;
    std::function<void(const HttpReply&)> onReply;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

/// Reads one raw header line ("Name: value\r\n") into headers; a status line ("HTTP/...") starts a new
/// reply's headers (after a redirect or a 100 Continue).
void addHeaderLine(std::vector<std::pair<std::string, std::string>>& headers, const std::string& line);

/// A form body with the value of every field called name replaced by "***" (for logs and traces).
std::string maskFormField(const std::string& body, const std::string& name);

/// Percent-encodes a form value (spaces as "+", everything but A-Z a-z 0-9 - _ . ~ as %XX, the escaping
/// libcurl uses).
std::string formEncode(const std::string& value);

} // namespace mh
