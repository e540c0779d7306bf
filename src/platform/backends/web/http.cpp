// HTTP in the browser: the same Http as on the desktop (handles, cancellation, replies delivered from
// update() in the order the requests were made), over the browser's own requests (Emscripten's fetch).
// The browser follows redirects, keeps cookies out and decides what crosses origins; a refused or failed
// transfer arrives as an error with status 0, as a transport failure does on the desktop.

#include "platform/backends/http/http.h"

#include "platform/backends/files/files.h"

#include <emscripten.h>
#include <emscripten/fetch.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <unordered_set>

namespace mh
{
namespace
{

// The browser's own connection state: with no network at all the page is offline, as a phone is.
bool browserOnline()
{
    return EM_ASM_INT({ return navigator.onLine ? 1 : 0; }) != 0;
}

constexpr long kDefaultTotalMs = 30'000;
} // namespace

struct Http::Impl
{
    struct Slot
    {
        uint32_t generation = 0;
        bool live = false;
        bool finished = false;
        uint64_t order = 0;
        std::string targetPath; // downloads
        uint64_t maxBytes = HTTP_DEFAULT_MAX_BODY; // the most the body or file may hold
        HttpCallback done;
        HttpReply reply;
    };

    /// What a transfer's callbacks need; it outlives a cancelled slot until the browser is done with
    /// the transfer.
    struct Transfer
    {
        Impl* impl;
        HttpHandle handle;
        std::string method;
        std::string body;
        std::vector<std::string> headerText; // name, value, name, value, ...
        std::vector<const char*> headers;    // the same, null-terminated
    };

    std::deque<Slot> slots;
    std::vector<uint32_t> freeSlots;
    uint64_t nextOrder = 1;
    long totalMs = kDefaultTotalMs;
    bool online = true;
    bool delivering = false;
    std::unordered_set<Transfer*> running; // told when the Http goes, so late answers find nothing

    ~Impl()
    {
        for (Transfer* transfer : running)
            transfer->impl = nullptr;
    }

    uint32_t acquire()
    {
        uint32_t index;
        if (freeSlots.empty())
        {
            index = static_cast<uint32_t>(slots.size());
            slots.emplace_back();
        }
        else
        {
            index = freeSlots.back();
            freeSlots.pop_back();
        }
        Slot& slot = slots[index];
        slot.live = true;
        slot.finished = false;
        slot.order = nextOrder++;
        return index;
    }

    void releaseSlot(uint32_t index)
    {
        Slot& slot = slots[index];
        slot.done = nullptr;
        slot.reply = HttpReply{};
        slot.targetPath.clear();
        slot.maxBytes = HTTP_DEFAULT_MAX_BODY;
        slot.live = false;
        slot.finished = false;
        ++slot.generation;
        freeSlots.push_back(index);
    }

    Slot* find(HttpHandle handle)
    {
        if (handle.index == 0 || handle.index > slots.size())
            return nullptr;
        Slot& slot = slots[handle.index - 1];
        return slot.live && slot.generation == handle.generation ? &slot : nullptr;
    }

    static void finished(emscripten_fetch_t* fetch)
    {
        std::unique_ptr<Transfer> transfer(static_cast<Transfer*>(fetch->userData));
        if (transfer->impl)
            transfer->impl->running.erase(transfer.get());
        Slot* slot = transfer->impl ? transfer->impl->find(transfer->handle) : nullptr;
        if (slot && !slot->finished)
        {
            slot->finished = true;
            slot->reply.status = fetch->status;
            if (const size_t length = emscripten_fetch_get_response_headers_length(fetch); length > 0)
            {
                std::string text(length + 1, '\0');
                emscripten_fetch_get_response_headers(fetch, text.data(), text.size());
                for (size_t at = 0; at < length;)
                {
                    size_t end = text.find('\n', at);
                    end = end == std::string::npos ? length : end;
                    addHeaderLine(slot->reply.headers, text.substr(at, end - at));
                    at = end + 1;
                }
            }
            // The browser holds the whole reply already; past its cap it still goes no further.
            if (fetch->status == 0)
                slot->reply.error = fetch->statusText[0] ? fetch->statusText : "the request failed";
            else if (fetch->numBytes > slot->maxBytes)
            {
                slot->reply.status = 0;
                slot->reply.error = "larger than " + std::to_string(slot->maxBytes) + " bytes";
            }
            else if (slot->targetPath.empty())
                slot->reply.body.assign(fetch->data, static_cast<size_t>(fetch->numBytes));
            else if (fetch->status == 200)
            {
                // Written whole beside the file, then renamed onto it: a failed download leaves no file.
                if (writeFilePrivate(slot->targetPath, std::string(fetch->data, static_cast<size_t>(fetch->numBytes))))
                    slot->reply.filePath = slot->targetPath;
                else
                {
                    slot->reply.status = 0;
                    slot->reply.error = "cannot write " + slot->targetPath;
                }
            }
        }
        emscripten_fetch_close(fetch);
    }

    HttpHandle start(const std::string& method, const std::string& url, const std::string* form,
                     const std::string* downloadPath, HttpCallback done, uint64_t maxBytes, Http& owner,
                     const std::vector<std::string>* headers = nullptr, const std::string* customBody = nullptr)
    {
        const uint32_t index = acquire();
        Slot& slot = slots[index];
        slot.done = std::move(done);
        slot.maxBytes = maxBytes;
        slot.reply.url = url;
        const HttpHandle handle{index + 1, slot.generation};
        if (!online || !browserOnline())
        {
            slot.finished = true;
            slot.reply.error = "offline";
            return handle;
        }
        const std::string& body = form ? *form : customBody ? *customBody : std::string();
        if (owner.onRequest)
            owner.onRequest(method, url, body);
        if (downloadPath)
            slot.targetPath = *downloadPath;

        auto transfer = std::make_unique<Transfer>();
        transfer->impl = this;
        transfer->handle = handle;
        transfer->method = method;
        transfer->body = body;
        if (form)
            transfer->headerText = {"Content-Type", "application/x-www-form-urlencoded"};
        if (headers)
            for (const std::string& header : *headers)
            {
                const size_t colon = header.find(':');
                if (colon == std::string::npos)
                    continue;
                const size_t value = header.find_first_not_of(' ', colon + 1);
                transfer->headerText.push_back(header.substr(0, colon));
                transfer->headerText.push_back(value == std::string::npos ? "" : header.substr(value));
            }
        for (const std::string& text : transfer->headerText)
            transfer->headers.push_back(text.c_str());
        transfer->headers.push_back(nullptr);

        emscripten_fetch_attr_t attr;
        emscripten_fetch_attr_init(&attr);
        std::strncpy(attr.requestMethod, method.c_str(), sizeof attr.requestMethod - 1);
        attr.attributes = EMSCRIPTEN_FETCH_LOAD_TO_MEMORY;
        attr.onsuccess = &Impl::finished;
        attr.onerror = &Impl::finished;
        attr.timeoutMSecs = static_cast<unsigned long>(totalMs);
        attr.requestHeaders = transfer->headers.data();
        const bool sendsBody = !transfer->body.empty() || method == "POST" || method == "PUT";
        if (sendsBody)
        {
            attr.requestData = transfer->body.data();
            attr.requestDataSize = transfer->body.size();
        }
        attr.userData = transfer.get();
        if (emscripten_fetch(&attr, url.c_str()))
            running.insert(transfer.release()); // the callback takes it back
        else
        {
            slot.finished = true;
            slot.reply.error = "cannot start the request";
        }
        return handle;
    }
};

Http::Http()
    : impl_(std::make_unique<Impl>())
{
}

Http::~Http() = default;

HttpHandle Http::get(const std::string& url, HttpCallback done, uint64_t maxBytes)
{
    return impl_->start("GET", url, nullptr, nullptr, std::move(done), maxBytes, *this);
}

HttpHandle Http::postForm(const std::string& url, const std::string& body, HttpCallback done, uint64_t maxBytes,
                          const std::vector<std::string>& headers)
{
    return impl_->start("POST", url, &body, nullptr, std::move(done), maxBytes, *this, &headers);
}

HttpHandle Http::request(const std::string& method, const std::string& url, const std::vector<std::string>& headers,
                         const std::string& body, HttpCallback done, uint64_t maxBytes)
{
    return impl_->start(method, url, nullptr, nullptr, std::move(done), maxBytes, *this, &headers, &body);
}

HttpHandle Http::download(const std::string& url, const std::string& path, HttpCallback done, uint64_t maxBytes)
{
    return impl_->start("GET", url, nullptr, &path, std::move(done), maxBytes, *this);
}

void Http::cancel(HttpHandle handle)
{
    // The transfer runs on in the browser; its callback finds the slot gone (or reused under another
    // generation) and drops the answer.
    if (impl_->find(handle))
        impl_->releaseSlot(handle.index - 1);
}

void Http::update()
{
    if (impl_->delivering)
        return;
    struct Ready
    {
        uint64_t order;
        HttpHandle handle;
    };
    std::vector<Ready> ready;
    for (uint32_t index = 0; index < impl_->slots.size(); ++index)
    {
        const Impl::Slot& slot = impl_->slots[index];
        if (slot.live && slot.finished)
            ready.push_back({slot.order, {index + 1, slot.generation}});
    }
    std::sort(ready.begin(), ready.end(), [](const Ready& a, const Ready& b) { return a.order < b.order; });
    struct Delivering
    {
        bool& flag;
        explicit Delivering(bool& f)
            : flag(f)
        {
            flag = true;
        }
        ~Delivering() { flag = false; }
    } delivering{impl_->delivering};
    for (const Ready& entry : ready)
    {
        Impl::Slot* slot = impl_->find(entry.handle);
        if (!slot)
            continue;
        const HttpReply reply = std::move(slot->reply);
        const HttpCallback done = std::move(slot->done);
        impl_->releaseSlot(entry.handle.index - 1);
        if (onReply)
            onReply(reply);
        if (done)
            done(reply);
    }
}

size_t Http::inFlight() const
{
    return static_cast<size_t>(
        std::count_if(impl_->slots.begin(), impl_->slots.end(), [](const Impl::Slot& s) { return s.live; }));
}

// The browser checks https certificates against its own store.
void Http::setCaFile(const std::string&) {}

void Http::setTimeouts(long, long totalMs)
{
    impl_->totalMs = totalMs;
}

// A page cannot wait for the network; replies always come on a later frame.
void Http::setBlocking(bool) {}

void Http::setOnline(bool online)
{
    impl_->online = online;
}

bool Http::isOnline() const
{
    return impl_->online && browserOnline();
}

std::string formEncode(const std::string& value)
{
    // The browser build has no libcurl: the same escaping as the desktop's, every byte but A-Z a-z 0-9
    // - _ . ~ as %XX in capitals, and a form's blanks as "+".
    static const char hex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(value.size());
    for (unsigned char c : value)
    {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~')
            encoded += static_cast<char>(c);
        else if (c == ' ')
            encoded += '+';
        else
        {
            encoded += '%';
            encoded += hex[c >> 4];
            encoded += hex[c & 15];
        }
    }
    return encoded;
}

} // namespace mh
