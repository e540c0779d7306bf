/*
 * Carries out the queue's HTTP requests with libcurl, which is opened at run time instead of being
 * linked. Starting a request fills the transfer at the slot's index and adds its easy handle to
 * one shared multi handle. Progress then drives that multi handle, libcurl's callbacks write into
 * the slot's reply or a temporary file, and each completed transfer is settled in its slot.
 * Releasing an index drops whatever its transfer still holds, running or not. When the library
 * cannot be loaded, requests fail at once with an error text and form encoding gives an empty
 * string.
 */
#include "platform/backends/http/http.h"
#include "platform/backends/http/request_queue.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <system_error>
#include <type_traits>
#include <vector>

#include <curl/curl.h>
#include <dlfcn.h>

namespace mh
{
namespace
{
/// The few libcurl calls the game makes, bound when the first request needs them: the library and the
/// twenty-odd it pulls in are not loaded at start-up, and an offline run never loads them. The library
/// is the process's, so its binding is too: made once and kept until the process ends.
struct Libcurl
{
    // Set only when every function was found and the global set-up succeeded. The pointers below
    // may be called only then.
    bool loaded = false;
    // dlsym returns untyped addresses, so each signature here has to match libcurl's own
    // declaration; the cast would hide a mismatch.
    CURLcode (*global_init)(long) = nullptr;
    CURL* (*easy_init)() = nullptr;
    void (*easy_cleanup)(CURL*) = nullptr;
    // Being variadic, it converts nothing: numeric options need a long such as 1L, and the _LARGE
    // ones a curl_off_t.
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
    const char* (*easy_strerror)(CURLcode) = nullptr;
    char* (*easy_escape)(CURL*, const char*, int) = nullptr;
    void (*free)(void*) = nullptr;
    CURLM* (*multi_init)() = nullptr;
    CURLMcode (*multi_cleanup)(CURLM*) = nullptr;
    CURLMcode (*multi_add_handle)(CURLM*, CURL*) = nullptr;
    CURLMcode (*multi_remove_handle)(CURLM*, CURL*) = nullptr;
    CURLMcode (*multi_perform)(CURLM*, int*) = nullptr;
    CURLMcode (*multi_poll)(CURLM*, curl_waitfd*, unsigned int, int, int*) = nullptr;
    CURLMsg* (*multi_info_read)(CURLM*, int*) = nullptr;
    curl_slist* (*slist_append)(curl_slist*, const char*) = nullptr;
    void (*slist_free_all)(curl_slist*) = nullptr;
};

// The first call does the loading and later calls return the same binding. A failed load is kept
// too, so it is not tried again in this process.
const Libcurl& libcurl()
{
    static const Libcurl bound = []
    {
        Libcurl l;
#if defined(__APPLE__)
        void* library = dlopen("libcurl.4.dylib", RTLD_NOW | RTLD_LOCAL);
#else
        void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
#endif
        if (!library)
            return l;
        bool all = true;
        // One missing function turns all false for good, so a library that has only some of them
        // counts as not loaded.
        auto bind = [&](auto& function, const char* name)
        {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
            all = all && function != nullptr;
        };
        bind(l.global_init, "curl_global_init");
        bind(l.easy_init, "curl_easy_init");
        bind(l.easy_cleanup, "curl_easy_cleanup");
        bind(l.easy_setopt, "curl_easy_setopt");
        bind(l.easy_getinfo, "curl_easy_getinfo");
        bind(l.easy_strerror, "curl_easy_strerror");
        bind(l.easy_escape, "curl_easy_escape");
        bind(l.free, "curl_free");
        bind(l.multi_init, "curl_multi_init");
        bind(l.multi_cleanup, "curl_multi_cleanup");
        bind(l.multi_add_handle, "curl_multi_add_handle");
        bind(l.multi_remove_handle, "curl_multi_remove_handle");
        bind(l.multi_perform, "curl_multi_perform");
        bind(l.multi_poll, "curl_multi_poll");
        bind(l.multi_info_read, "curl_multi_info_read");
        bind(l.slist_append, "curl_slist_append");
        bind(l.slist_free_all, "curl_slist_free_all");
        // Once for the process and never undone: a request may start at any time until it ends.
        l.loaded = all && l.global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
        return l;
    }();
    return bound;
}
} // namespace

namespace
{
// A unique_ptr skips its deleter when empty, so these run only for handles that the loaded library
// itself made.
struct EasyDeleter
{
    void operator()(CURL* easy) const { libcurl().easy_cleanup(easy); }
};
struct HeaderListDeleter
{
    void operator()(curl_slist* list) const { libcurl().slist_free_all(list); }
};
// The result of fclose is lost here, which is why a finished download is flushed and checked
// before its file is closed.
struct FileCloser
{
    void operator()(std::FILE* file) const { std::fclose(file); }
};

using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The longest single wait in a blocking run; network activity ends the wait sooner.
constexpr int kPollMs = 100;

/// Requests over the libcurl multi interface.
class CurlTransport final : public HttpTransport
{
public:
    // Only a reference is kept, so the queue has to outlive the transport.
    explicit CurlTransport(HttpQueue& queue)
        : queue_(queue)
    {
    }

    ~CurlTransport() override
    {
        if (multi_)
            libcurl().multi_cleanup(multi_);
    }

    void start(uint32_t index, HttpSlot& slot, const HttpRequest& request) override
    {
        const std::string& method = request.method;
        // The network library is loaded by the first request that goes out.
        if (!multi_ && libcurl().loaded)
            multi_ = libcurl().multi_init();
        // Still null when the library could not be loaded or gave no multi handle.
        if (!multi_)
        {
            slot.fail("no network library");
            return;
        }
        // Transfers are reused by index, so what an earlier request left in the error text and the
        // byte count is cleared below.
        if (index >= transfers_.size())
            transfers_.resize(index + 1);
        Transfer& transfer = transfers_[index];
        transfer.slot = &slot;
        transfer.errorText[0] = '\0';
        transfer.written = 0;
        transfer.easy.reset(libcurl().easy_init());
        if (!transfer.easy)
        {
            slot.fail("cannot create a request");
            return;
        }
        CURL* easy = transfer.easy.get();
        libcurl().easy_setopt(easy, CURLOPT_URL, request.url.c_str());
        // The index itself travels as the handle's private pointer, so a completed handle can be
        // traced back to its transfer.
        libcurl().easy_setopt(easy, CURLOPT_PRIVATE, reinterpret_cast<char*>(static_cast<intptr_t>(index)));
        // Keeps libcurl from using signals for its timeouts, which would not suit a process with
        // several threads.
        libcurl().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        libcurl().easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, queue_.connectMs);
        libcurl().easy_setopt(easy, CURLOPT_TIMEOUT_MS, queue_.totalMs);
        // Without a file of its own the request uses libcurl's default certificates.
        if (!queue_.caFile.empty())
            libcurl().easy_setopt(easy, CURLOPT_CAINFO, queue_.caFile.c_str());
        // A body is never sent on to where a redirect points: only a GET follows one.
        libcurl().easy_setopt(easy, CURLOPT_FOLLOWLOCATION, method == "GET" ? 1L : 0L);
        libcurl().easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
        // A reply that says up front that it is larger than its cap fails before its first byte.
        libcurl().easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(slot.maxBytes));
        // libcurl writes into this buffer while the handle is in use, so it belongs to the
        // transfer and not to this call.
        libcurl().easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.errorText);
        libcurl().easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
        libcurl().easy_setopt(easy, CURLOPT_HEADERFUNCTION, &CurlTransport::writeHeader);
        libcurl().easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
        // A form takes precedence over a plain body and is always sent as POST. A request with
        // neither form nor headers goes out as a simple GET.
        if (request.form)
        {
            // "Expect:" only suppresses curl's own 100-continue header; no other header is added.
            curl_slist* list = libcurl().slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
            list = libcurl().slist_append(list, "Expect:");
            if (request.headers)
                for (const std::string& header : *request.headers)
                    list = libcurl().slist_append(list, header.c_str());
            // libcurl borrows the list without copying it, so the transfer keeps it until the
            // handle is gone.
            transfer.headers.reset(list);
            libcurl().easy_setopt(easy, CURLOPT_HTTPHEADER, list);
            libcurl().easy_setopt(easy, CURLOPT_POST, 1L);
            // The size is set before the data because libcurl copies at once. Without it the copy
            // would stop at the first zero byte.
            libcurl().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.form->size()));
            libcurl().easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, request.form->c_str());
        }
        else if (request.headers)
        {
            // This branch reads request.body without testing it, so a request with headers and no
            // form has to point to a body, even an empty one.
            curl_slist* list = libcurl().slist_append(nullptr, "Expect:");
            for (const std::string& header : *request.headers)
                list = libcurl().slist_append(list, header.c_str());
            transfer.headers.reset(list);
            libcurl().easy_setopt(easy, CURLOPT_HTTPHEADER, list);
            // POST and PUT send a body even when it is empty, while a DELETE with an empty body
            // sends none.
            const bool sendsBody = !request.body->empty() || method == "POST" || method == "PUT";
            if (method == "POST")
                libcurl().easy_setopt(easy, CURLOPT_POST, 1L);
            else if (method != "GET")
                libcurl().easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
            if (sendsBody)
            {
                libcurl().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
                libcurl().easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, request.body->c_str());
            }
        }
        if (request.downloadPath)
        {
            // For a target "a.png" and order 7 this gives "a.png.7.part". It lies beside the
            // target, so the final rename stays within one folder, and requests of different order
            // do not share a file.
            transfer.tempPath = *request.downloadPath + "." + std::to_string(slot.order) + ".part";
            transfer.file.reset(std::fopen(transfer.tempPath.c_str(), "wb"));
            if (!transfer.file)
            {
                // Nothing was created, so the name is cleared to leave no file for a later
                // clean-up to remove.
                transfer.tempPath.clear();
                transfer.easy.reset();
                slot.fail("cannot write " + *request.downloadPath);
                return;
            }
            libcurl().easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CurlTransport::writeFile);
        }
        else
            libcurl().easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CurlTransport::writeBody);

        if (libcurl().multi_add_handle(multi_, easy) != CURLM_OK)
        {
            // The handle never joined the multi handle. Dropping it here keeps release() from
            // trying to remove it from there.
            discardFile(transfer);
            transfer.easy.reset();
            slot.fail("cannot start the request");
        }
    }

    // Fits any stage: an index that was never started is ignored, a finished transfer has already
    // given up its handle, and a running one is cut off.
    void release(uint32_t index) override
    {
        if (index >= transfers_.size())
            return;
        Transfer& transfer = transfers_[index];
        if (transfer.easy)
        {
            // A handle has to leave the multi handle before it is freed, and the header list it
            // borrows is freed only after that.
            libcurl().multi_remove_handle(multi_, transfer.easy.get());
            transfer.easy.reset();
        }
        transfer.headers.reset();
        discardFile(transfer);
        transfer.slot = nullptr;
    }

    void progress(bool blocking) override
    {
        // Runs once before any waiting, so newly added requests get under way and finished ones
        // are noticed without a delay.
        perform();
        while (blocking && queue_.transfersRunning())
        {
            libcurl().multi_poll(multi_, nullptr, 0, kPollMs, nullptr);
            perform();
        }
    }

private:
    /// What libcurl holds for one slot's request.
    struct Transfer
    {
        // Not owned. The callbacks write through it, so the slot has to stay in place until the
        // handle is removed.
        HttpSlot* slot = nullptr;
        EasyPtr easy;
        HeaderList headers;
        FilePtr file;
        // Not empty while a temporary file still has to be renamed or removed; this is also how
        // finish() recognises a download.
        std::string tempPath;
        char errorText[CURL_ERROR_SIZE] = {};
        uint64_t written = 0;
    };

    /// Counts what arrives; false (with the error text set) once it runs past the cap.
    static bool withinCap(Transfer& t, size_t bytes)
    {
        // Counts before storing: with a cap of 1000, two blocks of 600 make 1200, and the second
        // is refused whole. Exactly 1000 would still pass.
        t.written += bytes;
        if (t.written <= t.slot->maxBytes)
            return true;
        std::snprintf(t.errorText, sizeof t.errorText, "%s", replyTooLarge(t.slot->maxBytes).c_str());
        return false;
    }

    static size_t writeBody(char* data, size_t size, size_t count, void* transfer)
    {
        auto& t = *static_cast<Transfer*>(transfer);
        if (!withinCap(t, size * count))
            return 0; // ends the transfer with a write error
        // The data has no terminating zero, so its length is passed along.
        t.slot->reply.body.append(data, size * count);
        return size * count;
    }

    // Header lines do not count towards the cap on the body.
    static size_t writeHeader(char* data, size_t size, size_t count, void* transfer)
    {
        addHeaderLine(static_cast<Transfer*>(transfer)->slot->reply.headers, std::string(data, size * count));
        return size * count;
    }

    static size_t writeFile(char* data, size_t size, size_t count, void* transfer)
    {
        auto& t = *static_cast<Transfer*>(transfer);
        if (!withinCap(t, size * count))
            return 0;
        // fwrite counts whole items, so the product is in bytes. A full disk gives a smaller
        // number than libcurl handed over, and libcurl then ends the transfer.
        return std::fwrite(data, size, count, t.file.get()) * size;
    }

    // Closes the file before removing it. Calling this again, or for a request without a download,
    // does nothing.
    static void discardFile(Transfer& transfer)
    {
        transfer.file.reset();
        if (!transfer.tempPath.empty())
        {
            std::error_code ignored;
            std::filesystem::remove(transfer.tempPath, ignored);
            transfer.tempPath.clear();
        }
    }

    void finish(Transfer& transfer, CURLcode result)
    {
        HttpSlot& slot = *transfer.slot;
        long status = 0;
        // The status has to be read while the handle still exists.
        libcurl().easy_getinfo(transfer.easy.get(), CURLINFO_RESPONSE_CODE, &status);
        libcurl().multi_remove_handle(multi_, transfer.easy.get());
        transfer.easy.reset();
        transfer.headers.reset();
        slot.finished = true;
        // This is about the transfer, not the server's answer: a 404 page that arrives whole is
        // CURLE_OK and keeps its status, while a lost connection gives status 0 and a text.
        if (result != CURLE_OK)
        {
            slot.reply.status = 0;
            slot.reply.error = transfer.errorText[0] ? transfer.errorText : libcurl().easy_strerror(result);
        }
        else
            slot.reply.status = static_cast<int>(status);
        if (transfer.tempPath.empty())
            return;
        // Buffered bytes may meet a full disk only now, so the flush decides whether the file is
        // complete.
        const bool flushed = std::fflush(transfer.file.get()) == 0;
        transfer.file.reset();
        // Only a 200 yields a file. The body of a 404, for example, is deleted, and the reply
        // keeps its status without a file path.
        if (slot.reply.isError() || slot.reply.status != 200)
        {
            discardFile(transfer);
            return;
        }
        std::error_code error;
        // The target name appears only with the complete content, replacing any file already
        // there.
        if (flushed)
            std::filesystem::rename(transfer.tempPath, slot.targetPath, error);
        if (!flushed || error)
        {
            discardFile(transfer);
            // A file that cannot be put in place turns even a 200 into an error with status 0.
            slot.reply.error = "cannot write " + slot.targetPath;
            slot.reply.status = 0;
            return;
        }
        // The temporary name no longer exists, so a later release() has nothing to delete.
        transfer.tempPath.clear();
        slot.reply.filePath = slot.targetPath;
    }

    void perform()
    {
        if (!multi_)
            return;
        int running = 0;
        libcurl().multi_perform(multi_, &running);
        int queued = 0;
        // One pass may complete several transfers, so the messages are read until none is left.
        // The running count is not needed for this.
        while (CURLMsg* message = libcurl().multi_info_read(multi_, &queued))
        {
            if (message->msg != CURLMSG_DONE)
                continue;
            char* index = nullptr;
            libcurl().easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &index);
            // The result is passed by value because finish() removes the handle, after which
            // libcurl's message is no longer valid.
            finish(transfers_[static_cast<size_t>(reinterpret_cast<intptr_t>(index))], message->data.result);
        }
    }

    HttpQueue& queue_;
    // Made by the first request that finds the library loaded, then shared by all later ones.
    CURLM* multi_ = nullptr;
    std::deque<Transfer> transfers_; // a deque, so libcurl's pointer to a transfer survives growth
};
} // namespace

std::unique_ptr<HttpTransport> makeHttpTransport(HttpQueue& queue)
{
    return std::make_unique<CurlTransport>(queue);
}

// "a b&c" is escaped to "a%20b%26c" and comes out as "a+b%26c". A plus sign in the input becomes
// %2B, so it cannot be mistaken for a blank.
std::string formEncode(const std::string& value)
{
    // libcurl escapes every byte but A-Z a-z 0-9 - _ . ~; a form writes its blanks as "+".
    if (!libcurl().loaded)
        return {};
    char* escaped = libcurl().easy_escape(nullptr, value.data(), static_cast<int>(value.size()));
    if (!escaped)
        return {};
    std::string encoded;
    for (const char* p = escaped; *p; ++p)
    {
        // The tests run left to right and stop at the terminating zero, so a short tail is not
        // read past its end.
        if (p[0] == '%' && p[1] == '2' && p[2] == '0')
        {
            encoded += '+';
            p += 2;
        }
        else
            encoded += *p;
    }
    // The text was allocated by libcurl and has to go back through its own free function.
    libcurl().free(escaped);
    return encoded;
}

} // namespace mh
