#pragma once
// What an Http keeps whatever carries its requests: the slots behind the handles, each request's cap on
// its reply, the time-outs, the connection state, cancellation and the delivery of replies from update()
// in the order the requests were made. A transport (libcurl on the desktop, backends/http/http.cpp; the
// browser's fetch, backends/web/http.cpp) only sends a request and fills in its slot's reply.

#include "platform/backends/http/http.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace mh
{

/// A request as the transport is to send it.
struct HttpRequest
{
    const std::string& method;
    const std::string& url;
    const std::string* form = nullptr;                ///< a form body, sent as application/x-www-form-urlencoded
    const std::vector<std::string>* headers = nullptr; ///< "Name: value" besides, when given
    const std::string* body = nullptr;                ///< a custom request's body (Http::request)
    const std::string* downloadPath = nullptr;        ///< downloads: the file the reply goes to
};

/// One request, live from its start until its reply is delivered or it is cancelled.
struct HttpSlot
{
    uint32_t generation = 0;
    bool live = false;
    bool finished = false;
    uint64_t order = 0;
    uint64_t maxBytes = HTTP_DEFAULT_MAX_BODY; ///< the most the body or file may hold
    std::string targetPath;                    ///< downloads
    HttpCallback done;
    HttpReply reply;

    /// Ends the request without (more of) a transfer; the reply waits for the next update().
    void fail(const std::string& error)
    {
        finished = true;
        reply.error = error;
    }
};

/// The failure of a reply that ran past its cap.
std::string replyTooLarge(uint64_t maxBytes);

class HttpQueue;

/// What carries the requests. It answers a request by filling in its slot's reply and setting finished.
class HttpTransport
{
public:
    virtual ~HttpTransport() = default;
    /// Sends the request of slot `index`; one that cannot start fails its slot (HttpSlot::fail).
    virtual void start(uint32_t index, HttpSlot& slot, const HttpRequest& request) = 0;
    /// The slot's request was cancelled or delivered: whatever the transport holds for it goes.
    virtual void release(uint32_t index) = 0;
    /// Lets the transfers advance; blocking: until no request is running.
    virtual void progress(bool blocking) = 0;
    /// Whether the device has a network at all.
    virtual bool networkUp() const { return true; }
};

/// Each backend's transport, for the queue of one Http.
std::unique_ptr<HttpTransport> makeHttpTransport(HttpQueue& queue);

class HttpQueue
{
public:
    HttpQueue();
    ~HttpQueue();
    HttpQueue(const HttpQueue&) = delete;
    HttpQueue& operator=(const HttpQueue&) = delete;

    HttpHandle start(const HttpRequest& request, HttpCallback done, uint64_t maxBytes, Http& owner);
    void cancel(HttpHandle handle);
    void update(Http& owner);
    size_t inFlight() const;

    /// The live slot a handle names, or nullptr once it is delivered, cancelled or reused.
    HttpSlot* find(HttpHandle handle);
    HttpSlot& slot(uint32_t index) { return slots_[index]; }
    /// Whether a started request has not finished yet.
    bool transfersRunning() const;

    long connectMs = 10'000;
    long totalMs = 30'000;
    std::string caFile; ///< "" is the system's store
    bool blocking = false;
    bool online = true;
    bool isOnline() const { return online && transport_->networkUp(); }

private:
    uint32_t acquire();
    void releaseSlot(uint32_t index);

    std::deque<HttpSlot> slots_; // a deque, so a transport's pointer to a slot survives growth
    std::vector<uint32_t> freeSlots_;
    uint64_t nextOrder_ = 1;
    bool delivering_ = false;
    std::unique_ptr<HttpTransport> transport_;
};

struct Http::Impl : HttpQueue
{
};

} // namespace mh
