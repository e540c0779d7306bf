// HTTP in the browser: the same Http and request queue as on the desktop (backends/http/request_queue.h:
// handles, caps, time-outs, cancellation, replies delivered from update() in the order the requests were
// made), over the browser's own requests (Emscripten's fetch).
// The browser follows redirects, keeps cookies out and decides what crosses origins; a refused or failed
// transfer arrives as an error with status 0, as a transport failure does on the desktop.

#include "platform/backends/http/http.h"
#include "platform/backends/http/request_queue.h"

#include "platform/backends/files/files.h"

#include <emscripten.h>
#include <emscripten/fetch.h>

#include <cstring>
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

/// Requests over the browser's fetch.
class FetchTransport final : public HttpTransport
{
public:
    explicit FetchTransport(HttpQueue& queue)
        : queue_(queue)
    {
    }

    ~FetchTransport() override
    {
        for (Transfer* transfer : running_)
            transfer->owner = nullptr;
    }

    void start(uint32_t index, HttpSlot& slot, const HttpRequest& request) override
    {
        const std::string& method = request.method;
        auto transfer = std::make_unique<Transfer>();
        transfer->owner = this;
        transfer->handle = {index + 1, slot.generation};
        transfer->method = method;
        transfer->body = request.form ? *request.form : request.body ? *request.body : std::string();
        if (request.form)
            transfer->headerText = {"Content-Type", "application/x-www-form-urlencoded"};
        if (request.headers)
            for (const std::string& header : *request.headers)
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
        attr.onsuccess = &FetchTransport::finished;
        attr.onerror = &FetchTransport::finished;
        attr.timeoutMSecs = static_cast<unsigned long>(queue_.totalMs);
        attr.requestHeaders = transfer->headers.data();
        const bool sendsBody = !transfer->body.empty() || method == "POST" || method == "PUT";
        if (sendsBody)
        {
            attr.requestData = transfer->body.data();
            attr.requestDataSize = transfer->body.size();
        }
        attr.userData = transfer.get();
        if (emscripten_fetch(&attr, request.url.c_str()))
            running_.insert(transfer.release()); // the callback takes it back
        else
            slot.fail("cannot start the request");
    }

    // The transfer runs on in the browser; its callback finds the slot gone (or reused under another
    // generation) and drops the answer.
    void release(uint32_t) override {}

    // A page cannot wait for the network; replies always come on a later frame.
    void progress(bool) override {}

    bool networkUp() const override { return browserOnline(); }

private:
    /// What a transfer's callbacks need; it outlives a cancelled slot until the browser is done with
    /// the transfer.
    struct Transfer
    {
        FetchTransport* owner;
        HttpHandle handle;
        std::string method;
        std::string body;
        std::vector<std::string> headerText; // name, value, name, value, ...
        std::vector<const char*> headers;    // the same, null-terminated
    };

    static void finished(emscripten_fetch_t* fetch)
    {
        std::unique_ptr<Transfer> transfer(static_cast<Transfer*>(fetch->userData));
        if (transfer->owner)
            transfer->owner->running_.erase(transfer.get());
        HttpSlot* slot = transfer->owner ? transfer->owner->queue_.find(transfer->handle) : nullptr;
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
                slot->reply.error = replyTooLarge(slot->maxBytes);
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

    HttpQueue& queue_;
    std::unordered_set<Transfer*> running_; // told when the Http goes, so late answers find nothing
};
} // namespace

std::unique_ptr<HttpTransport> makeHttpTransport(HttpQueue& queue)
{
    return std::make_unique<FetchTransport>(queue);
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
