#include "platform/backends/http/http.h"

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
    bool loaded = false;
    CURLcode (*global_init)(long) = nullptr;
    CURL* (*easy_init)() = nullptr;
    void (*easy_cleanup)(CURL*) = nullptr;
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
struct EasyDeleter
{
    void operator()(CURL* easy) const { libcurl().easy_cleanup(easy); }
};
struct HeaderListDeleter
{
    void operator()(curl_slist* list) const { libcurl().slist_free_all(list); }
};
struct FileCloser
{
    void operator()(std::FILE* file) const { std::fclose(file); }
};

using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

constexpr long kDefaultConnectMs = 10'000;
constexpr long kDefaultTotalMs = 30'000;
constexpr int kPollMs = 100;
} // namespace

struct Http::Impl
{
    /// One request. A slot is live from the request until its reply is delivered or it is cancelled.
    struct Slot
    {
        uint32_t generation = 0;
        bool live = false;
        bool finished = false;
        uint64_t order = 0;
        EasyPtr easy;
        HeaderList headers;
        FilePtr file;
        std::string tempPath;
        std::string targetPath;
        HttpCallback done;
        HttpReply reply;
        char errorText[CURL_ERROR_SIZE] = {};
        uint64_t maxBytes = HTTP_DEFAULT_MAX_BODY; // the most the body or file may hold
        uint64_t written = 0;
    };

    CURLM* multi = nullptr;
    std::deque<Slot> slots; // a deque, so the write callback's pointer survives growth
    std::vector<uint32_t> freeSlots;
    uint64_t nextOrder = 1;
    long connectMs = kDefaultConnectMs;
    long totalMs = kDefaultTotalMs;
    std::string caFile;
    bool blocking = false;
    bool online = true;
    bool delivering = false;

    /// Counts what arrives; false (with the error text set) once it runs past the cap.
    static bool withinCap(Slot& s, size_t bytes)
    {
        s.written += bytes;
        if (s.written <= s.maxBytes)
            return true;
        std::snprintf(s.errorText, sizeof s.errorText, "larger than %llu bytes",
                      static_cast<unsigned long long>(s.maxBytes));
        return false;
    }

    static size_t writeBody(char* data, size_t size, size_t count, void* slot)
    {
        auto& s = *static_cast<Slot*>(slot);
        if (!withinCap(s, size * count))
            return 0; // ends the transfer with a write error
        s.reply.body.append(data, size * count);
        return size * count;
    }

    static size_t writeHeader(char* data, size_t size, size_t count, void* slot)
    {
        addHeaderLine(static_cast<Slot*>(slot)->reply.headers, std::string(data, size * count));
        return size * count;
    }

    static size_t writeFile(char* data, size_t size, size_t count, void* slot)
    {
        auto& s = *static_cast<Slot*>(slot);
        if (!withinCap(s, size * count))
            return 0;
        return std::fwrite(data, size, count, s.file.get()) * size;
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
        slot.errorText[0] = '\0';
        slot.maxBytes = HTTP_DEFAULT_MAX_BODY;
        slot.written = 0;
        return index;
    }

    void releaseSlot(uint32_t index)
    {
        Slot& slot = slots[index];
        if (slot.easy)
        {
            libcurl().multi_remove_handle(multi, slot.easy.get());
            slot.easy.reset();
        }
        slot.headers.reset();
        discardFile(slot);
        slot.done = nullptr;
        slot.reply = HttpReply{};
        slot.targetPath.clear();
        slot.live = false;
        slot.finished = false;
        ++slot.generation;
        freeSlots.push_back(index);
    }

    static void discardFile(Slot& slot)
    {
        slot.file.reset();
        if (!slot.tempPath.empty())
        {
            std::error_code ignored;
            std::filesystem::remove(slot.tempPath, ignored);
            slot.tempPath.clear();
        }
    }

    /// Marks a request finished without a transfer; the reply waits for the next update().
    static void failAtOnce(Slot& slot, const std::string& error)
    {
        slot.finished = true;
        slot.reply.error = error;
    }

    Slot* find(HttpHandle handle)
    {
        if (handle.index == 0 || handle.index > slots.size())
            return nullptr;
        Slot& slot = slots[handle.index - 1];
        return slot.live && slot.generation == handle.generation ? &slot : nullptr;
    }

    void finish(Slot& slot, CURLcode result)
    {
        long status = 0;
        libcurl().easy_getinfo(slot.easy.get(), CURLINFO_RESPONSE_CODE, &status);
        libcurl().multi_remove_handle(multi, slot.easy.get());
        slot.easy.reset();
        slot.headers.reset();
        slot.finished = true;
        if (result != CURLE_OK)
        {
            slot.reply.status = 0;
            slot.reply.error = slot.errorText[0] ? slot.errorText : libcurl().easy_strerror(result);
        }
        else
            slot.reply.status = static_cast<int>(status);
        if (slot.tempPath.empty())
            return;
        const bool flushed = std::fflush(slot.file.get()) == 0;
        slot.file.reset();
        if (slot.reply.isError() || slot.reply.status != 200)
        {
            discardFile(slot);
            return;
        }
        std::error_code error;
        if (flushed)
            std::filesystem::rename(slot.tempPath, slot.targetPath, error);
        if (!flushed || error)
        {
            discardFile(slot);
            slot.reply.error = "cannot write " + slot.targetPath;
            slot.reply.status = 0;
            return;
        }
        slot.tempPath.clear();
        slot.reply.filePath = slot.targetPath;
    }

    void perform()
    {
        if (!multi)
            return;
        int running = 0;
        libcurl().multi_perform(multi, &running);
        int queued = 0;
        while (CURLMsg* message = libcurl().multi_info_read(multi, &queued))
        {
            if (message->msg != CURLMSG_DONE)
                continue;
            char* index = nullptr;
            libcurl().easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &index);
            finish(slots[static_cast<size_t>(reinterpret_cast<intptr_t>(index))], message->data.result);
        }
    }

    bool transfersRunning() const
    {
        return std::any_of(slots.begin(), slots.end(), [](const Slot& s) { return s.live && !s.finished; });
    }

    /// A custom request: its method, headers and body.
    struct Custom
    {
        const std::vector<std::string>* headers;
        const std::string* body;
    };

    HttpHandle start(const std::string& method, const std::string& url, const std::string* form,
                     const std::string* downloadPath, HttpCallback done, uint64_t maxBytes, Http& owner,
                     Custom custom = {nullptr, nullptr})
    {
        const uint32_t index = acquire();
        Slot& slot = slots[index];
        slot.done = std::move(done);
        slot.maxBytes = maxBytes;
        slot.reply.url = url;
        const HttpHandle handle{index + 1, slot.generation};
        if (!online)
        {
            failAtOnce(slot, "offline");
            return handle;
        }
        if (owner.onRequest)
            owner.onRequest(method, url, form ? *form : custom.body ? *custom.body : std::string());

        // The network library is loaded by the first request that goes out.
        if (!multi && libcurl().loaded)
            multi = libcurl().multi_init();
        if (!multi)
        {
            failAtOnce(slot, "no network library");
            return handle;
        }
        slot.easy.reset(libcurl().easy_init());
        if (!slot.easy)
        {
            failAtOnce(slot, "cannot create a request");
            return handle;
        }
        CURL* easy = slot.easy.get();
        libcurl().easy_setopt(easy, CURLOPT_URL, url.c_str());
        libcurl().easy_setopt(easy, CURLOPT_PRIVATE, reinterpret_cast<char*>(static_cast<intptr_t>(index)));
        libcurl().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        libcurl().easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, connectMs);
        libcurl().easy_setopt(easy, CURLOPT_TIMEOUT_MS, totalMs);
        if (!caFile.empty())
            libcurl().easy_setopt(easy, CURLOPT_CAINFO, caFile.c_str());
        // A body is never sent on to where a redirect points: only a GET follows one.
        libcurl().easy_setopt(easy, CURLOPT_FOLLOWLOCATION, method == "GET" ? 1L : 0L);
        libcurl().easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
        // A reply that says up front that it is larger than its cap fails before its first byte.
        libcurl().easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBytes));
        libcurl().easy_setopt(easy, CURLOPT_ERRORBUFFER, slot.errorText);
        libcurl().easy_setopt(easy, CURLOPT_WRITEDATA, &slot);
        libcurl().easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Impl::writeHeader);
        libcurl().easy_setopt(easy, CURLOPT_HEADERDATA, &slot);
        if (form)
        {
            // "Expect:" only suppresses curl's own 100-continue header; no other header is added.
            curl_slist* list = libcurl().slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
            list = libcurl().slist_append(list, "Expect:");
            if (custom.headers)
                for (const std::string& header : *custom.headers)
                    list = libcurl().slist_append(list, header.c_str());
            slot.headers.reset(list);
            libcurl().easy_setopt(easy, CURLOPT_HTTPHEADER, list);
            libcurl().easy_setopt(easy, CURLOPT_POST, 1L);
            libcurl().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(form->size()));
            libcurl().easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, form->c_str());
        }
        else if (custom.headers)
        {
            curl_slist* list = libcurl().slist_append(nullptr, "Expect:");
            for (const std::string& header : *custom.headers)
                list = libcurl().slist_append(list, header.c_str());
            slot.headers.reset(list);
            libcurl().easy_setopt(easy, CURLOPT_HTTPHEADER, list);
            const bool sendsBody = !custom.body->empty() || method == "POST" || method == "PUT";
            if (method == "POST")
                libcurl().easy_setopt(easy, CURLOPT_POST, 1L);
            else if (method != "GET")
                libcurl().easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
            if (sendsBody)
            {
                libcurl().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(custom.body->size()));
                libcurl().easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, custom.body->c_str());
            }
        }
        if (downloadPath)
        {
            slot.targetPath = *downloadPath;
            slot.tempPath = *downloadPath + "." + std::to_string(slot.order) + ".part";
            slot.file.reset(std::fopen(slot.tempPath.c_str(), "wb"));
            if (!slot.file)
            {
                slot.tempPath.clear();
                slot.easy.reset();
                failAtOnce(slot, "cannot write " + *downloadPath);
                return handle;
            }
            libcurl().easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::writeFile);
        }
        else
            libcurl().easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::writeBody);

        if (libcurl().multi_add_handle(multi, easy) != CURLM_OK)
        {
            discardFile(slot);
            slot.easy.reset();
            failAtOnce(slot, "cannot start the request");
        }
        return handle;
    }
};

Http::Http()
    : impl_(std::make_unique<Impl>())
{
}

Http::~Http()
{
    for (uint32_t index = 0; index < impl_->slots.size(); ++index)
        if (impl_->slots[index].live)
            impl_->releaseSlot(index);
    if (impl_->multi)
        libcurl().multi_cleanup(impl_->multi);
}

HttpHandle Http::get(const std::string& url, HttpCallback done, uint64_t maxBytes)
{
    return impl_->start("GET", url, nullptr, nullptr, std::move(done), maxBytes, *this);
}

HttpHandle Http::postForm(const std::string& url, const std::string& body, HttpCallback done, uint64_t maxBytes,
                          const std::vector<std::string>& headers)
{
    return impl_->start("POST", url, &body, nullptr, std::move(done), maxBytes, *this, {&headers, &body});
}

HttpHandle Http::request(const std::string& method, const std::string& url, const std::vector<std::string>& headers,
                         const std::string& body, HttpCallback done, uint64_t maxBytes)
{
    return impl_->start(method, url, nullptr, nullptr, std::move(done), maxBytes, *this, {&headers, &body});
}

HttpHandle Http::download(const std::string& url, const std::string& path, HttpCallback done,
                          uint64_t maxBytes)
{
    return impl_->start("GET", url, nullptr, &path, std::move(done), maxBytes, *this);
}

void Http::cancel(HttpHandle handle)
{
    if (impl_->find(handle))
        impl_->releaseSlot(handle.index - 1);
}

void Http::update()
{
    if (impl_->delivering)
        return;
    impl_->perform();
    while (impl_->blocking && impl_->transfersRunning())
    {
        libcurl().multi_poll(impl_->multi, nullptr, 0, kPollMs, nullptr);
        impl_->perform();
    }

    // Replies are collected before any callback runs: a callback may start or cancel requests, and
    // what it starts is delivered by a later update().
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
    impl_->blocking = blocking;
}

void Http::setOnline(bool online)
{
    impl_->online = online;
}

bool Http::isOnline() const
{
    return impl_->online;
}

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
        if (p[0] == '%' && p[1] == '2' && p[2] == '0')
        {
            encoded += '+';
            p += 2;
        }
        else
            encoded += *p;
    }
    libcurl().free(escaped);
    return encoded;
}

} // namespace mh
