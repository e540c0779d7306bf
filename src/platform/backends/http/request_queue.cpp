/*
 * Keeps the requests of an Http in reusable slots and forwards the Http methods to them. start()
 * takes a slot and hands the request to the transport, which marks the slot finished; update()
 * then gathers the finished slots, frees each one and runs its callback. Delivery, cancel() and
 * the destructor all end in releaseSlot(), which changes the slot's generation so that handles
 * already given out no longer match.
 */
#include "platform/backends/http/request_queue.h"

#include <algorithm>

namespace mh
{

std::string replyTooLarge(uint64_t maxBytes)
{
    return "larger than " + std::to_string(maxBytes) + " bytes";
}

HttpQueue::HttpQueue()
    : transport_(makeHttpTransport(*this))
{
}

HttpQueue::~HttpQueue()
{
    // Requests still live here are dropped without their callbacks running.
    for (uint32_t index = 0; index < slots_.size(); ++index)
        if (slots_[index].live)
            releaseSlot(index);
}

uint32_t HttpQueue::acquire()
{
    uint32_t index;
    if (freeSlots_.empty())
    {
        index = static_cast<uint32_t>(slots_.size());
        slots_.emplace_back();
    }
    else
    {
        index = freeSlots_.back();
        freeSlots_.pop_back();
    }
    HttpSlot& slot = slots_[index];
    slot.live = true;
    slot.finished = false;
    // Indices are reused, so they don't tell age: a new request in slot 0 may be younger than the
    // one in slot 1. The order number does.
    slot.order = nextOrder_++;
    slot.maxBytes = HTTP_DEFAULT_MAX_BODY;
    return index;
}

void HttpQueue::releaseSlot(uint32_t index)
{
    // This also runs for slots that failed as offline, so a transport must accept an index it was
    // never asked to start.
    transport_->release(index);
    HttpSlot& slot = slots_[index];
    slot.done = nullptr;
    slot.reply = HttpReply{};
    slot.targetPath.clear();
    slot.live = false;
    slot.finished = false;
    // A handle {1, 0} names slot 0 at generation 0; after this the slot is at 1, so find() rejects
    // the old handle even once the slot is live again.
    ++slot.generation;
    freeSlots_.push_back(index);
}

HttpSlot* HttpQueue::find(HttpHandle handle)
{
    // Ruling out 0 first also keeps index - 1 below from wrapping round.
    if (handle.index == 0 || handle.index > slots_.size())
        return nullptr;
    HttpSlot& slot = slots_[handle.index - 1];
    return slot.live && slot.generation == handle.generation ? &slot : nullptr;
}

bool HttpQueue::transfersRunning() const
{
    return std::any_of(slots_.begin(), slots_.end(), [](const HttpSlot& s) { return s.live && !s.finished; });
}

HttpHandle HttpQueue::start(const HttpRequest& request, HttpCallback done, uint64_t maxBytes, Http& owner)
{
    const uint32_t index = acquire();
    HttpSlot& slot = slots_[index];
    slot.done = std::move(done);
    slot.maxBytes = maxBytes;
    slot.reply.url = request.url;
    const HttpHandle handle{index + 1, slot.generation};
    // The caller still gets a live handle and hears of the failure from update(), not from inside
    // this call. Neither onRequest nor the transport sees the request.
    if (!isOnline())
    {
        slot.fail("offline");
        return handle;
    }
    if (owner.onRequest)
        owner.onRequest(request.method, request.url,
                        request.form ? *request.form : request.body ? *request.body : std::string());
    if (request.downloadPath)
        slot.targetPath = *request.downloadPath;
    transport_->start(index, slot, request);
    return handle;
}

void HttpQueue::cancel(HttpHandle handle)
{
    if (find(handle))
        releaseSlot(handle.index - 1);
}

void HttpQueue::update(Http& owner)
{
    // A callback that calls update() itself returns here, so deliveries never nest.
    if (delivering_)
        return;
    transport_->progress(blocking);

    // Replies are collected before any callback runs: a callback may start or cancel requests, and
    // what it starts is delivered by a later update().
    struct Ready
    {
        uint64_t order;
        HttpHandle handle;
    };
    std::vector<Ready> ready;
    for (uint32_t index = 0; index < slots_.size(); ++index)
    {
        const HttpSlot& slot = slots_[index];
        if (slot.live && slot.finished)
            ready.push_back({slot.order, {index + 1, slot.generation}});
    }
    std::sort(ready.begin(), ready.end(), [](const Ready& a, const Ready& b) { return a.order < b.order; });

    // A callback that throws must not leave the flag set, or every later reply would be dropped.
    struct Delivering
    {
        bool& flag;
        explicit Delivering(bool& f)
            : flag(f)
        {
            flag = true;
        }
        ~Delivering() { flag = false; }
    } delivering{delivering_};
    for (const Ready& entry : ready)
    {
        // An earlier callback in this loop may have cancelled this request, and its slot may
        // already serve a new one; the generation check in find() catches both.
        HttpSlot* slot = find(entry.handle);
        if (!slot)
            continue;
        // The reply and callback are moved out and the slot freed before either observer runs, so
        // a callback can start a request that takes this same slot without overwriting the reply
        // it is reading.
        const HttpReply reply = std::move(slot->reply);
        const HttpCallback done = std::move(slot->done);
        releaseSlot(entry.handle.index - 1);
        if (owner.onReply)
            owner.onReply(reply);
        if (done)
            done(reply);
    }
}

size_t HttpQueue::inFlight() const
{
    // Finished requests whose replies are not yet delivered count too, unlike in
    // transfersRunning().
    return static_cast<size_t>(std::count_if(slots_.begin(), slots_.end(), [](const HttpSlot& s) { return s.live; }));
}

Http::Http()
    : impl_(std::make_unique<Impl>())
{
}

Http::~Http() = default;

HttpHandle Http::get(const std::string& url, HttpCallback done, uint64_t maxBytes)
{
    // HttpRequest only refers to its strings, and this one ends with the call, so a transport must
    // copy whatever it needs after start() returns.
    const std::string method = "GET";
    return impl_->start({.method = method, .url = url}, std::move(done), maxBytes, *this);
}

HttpHandle Http::postForm(const std::string& url, const std::string& body, HttpCallback done, uint64_t maxBytes,
                          const std::vector<std::string>& headers)
{
    const std::string method = "POST";
    return impl_->start({.method = method, .url = url, .form = &body, .headers = &headers}, std::move(done),
                        maxBytes, *this);
}

HttpHandle Http::request(const std::string& method, const std::string& url, const std::vector<std::string>& headers,
                         const std::string& body, HttpCallback done, uint64_t maxBytes)
{
    return impl_->start({.method = method, .url = url, .headers = &headers, .body = &body}, std::move(done),
                        maxBytes, *this);
}

HttpHandle Http::download(const std::string& url, const std::string& path, HttpCallback done, uint64_t maxBytes)
{
    const std::string method = "GET";
    return impl_->start({.method = method, .url = url, .downloadPath = &path}, std::move(done), maxBytes, *this);
}

void Http::cancel(HttpHandle handle)
{
    impl_->cancel(handle);
}

void Http::update()
{
    impl_->update(*this);
}

size_t Http::inFlight() const
{
    return impl_->inFlight();
}

void Http::setCaFile(const std::string& path)
{
    impl_->caFile = path;
}

void Http::setTimeouts(long connectMs, long totalMs)
{
    impl_->connectMs = connectMs;
    impl_->totalMs = totalMs;
}

void Http::setBlocking(bool blocking)
{
    // Read at the start of each update(), so a change made in a callback takes effect from the
    // next one.
    impl_->blocking = blocking;
}

void Http::setOnline(bool online)
{
    // start() checks this for new requests; setting it does not itself end those already running.
    impl_->online = online;
}

bool Http::isOnline() const
{
    return impl_->isOnline();
}

} // namespace mh
