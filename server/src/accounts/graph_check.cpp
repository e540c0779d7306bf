/*
 * Asks an HTTP endpoint which id a token belongs to and reduces whatever happens to one of four
 * answers. The token's form is checked first, then one blocking request collects the reply in a
 * string, and the status and the JSON body decide the answer. A question keeps its handle, headers
 * and body to itself; only the base address and the time limit are shared, and they are not
 * changed after construction.
 */
#include "accounts/graph_check.h"

#include <memory>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

namespace mh
{
namespace
{

// libcurl delivers the reply in pieces and aborts the transfer when fewer bytes are reported than
// it handed over, so a body that would pass 64 KiB ends as Unreachable in owner().
size_t collect(char* data, size_t size, size_t count, void* out)
{
    auto& body = *static_cast<std::string*>(out);
    // A profile is a few hundred bytes; a reply far longer is not the endpoint's.
    if (body.size() + size * count > 64 * 1024)
        return 0;
    body.append(data, size * count);
    return size * count;
}

struct CurlFree
{
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

} // namespace

bool plausibleToken(const std::string& token)
{
    if (token.empty() || token.size() > 512)
        return false;
    // A line break in the token would end the Authorization header early. Bytes above '~' fail
    // whether char is signed or not.
    for (char c : token)
        if (c <= ' ' || c > '~')
            return false;
    return true;
}

GraphCheck::GraphCheck(std::string base, long timeoutMs)
    : base_(std::move(base))
    , timeoutMs_(timeoutMs)
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
}

GraphAnswer GraphCheck::owner(const std::string& token, const std::string& socialId) const
{
    if (!plausibleToken(token))
        return GraphAnswer::Refused;
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl)
        return GraphAnswer::Unreachable;
    // The token goes in a header, never in the address, so that no proxy or log on the way keeps it.
    std::unique_ptr<curl_slist, CurlFree> headers(
        curl_slist_append(nullptr, ("Authorization: Bearer " + token).c_str()));
    std::string body;
    const std::string url = base_ + "me?fields=id";
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    // libcurl keeps the pointer and does not copy the list, so `headers` has to outlive the
    // transfer.
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    // Keeps libcurl from using signals for its time-outs, which does not go with several threads.
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, timeoutMs_);
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT_MS, timeoutMs_);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
    if (curl_easy_perform(curl.get()) != CURLE_OK)
        return GraphAnswer::Unreachable;
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    // Only a 4xx status is taken as a verdict on the token; a 500, or a 302 that is not followed,
    // says nothing about it.
    if (status >= 400 && status < 500)
        return GraphAnswer::Refused;
    if (status != 200)
        return GraphAnswer::Unreachable;
    // With exceptions off, broken JSON gives a discarded value, which is_object() turns away.
    const auto profile = nlohmann::json::parse(body, nullptr, false);
    if (!profile.is_object() || !profile.contains("id"))
        return GraphAnswer::Unreachable;
    const auto& id = profile["id"];
    // An id sent as the number 42 or as the text "42" compares alike; any other type becomes empty
    // and counts as no answer.
    std::string text = id.is_string()            ? id.get<std::string>()
                       : id.is_number_unsigned() ? std::to_string(id.get<uint64_t>())
                                                 : "";
    if (text.empty())
        return GraphAnswer::Unreachable;
    return text == socialId ? GraphAnswer::Same : GraphAnswer::Other;
}

} // namespace mh
