/*
 * Signs a request by OAuth 1.0a and writes the result as an Authorization header.
 * oauthAuthorization() gathers the protocol parameters, has oauthBaseString() bring method,
 * address and parameters into one canonical text, and puts that text's oauthSignature() into the
 * header. The server rebuilds the same text from what it receives, so the address and body
 * parameters given here must be those actually sent. Nothing is kept between calls.
 */
#include "platform/vendors/oauth1.h"

#include "platform/core/url_encoding.h"

#include <algorithm>
#include <cctype>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace mh
{
namespace
{

std::string lower(std::string s)
{
    // The unsigned char matters: std::tolower is undefined for negative values, which a plain char
    // can hold.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

/// scheme://host[:port]/path, normalised; the query goes to query.
std::string baseUrl(const std::string& url, std::string& query)
{
    // The fragment is cut off first, as it is never sent to a server and must not be signed.
    std::string address = url.substr(0, url.find('#'));
    size_t q = address.find('?');
    if (q != std::string::npos)
    {
        query = address.substr(q + 1);
        address.resize(q);
    }
    size_t schemeEnd = address.find("://");
    // Without a scheme there is nothing to normalise, so the address comes back as it is, less
    // query and fragment.
    if (schemeEnd == std::string::npos)
        return address;
    std::string scheme = lower(address.substr(0, schemeEnd));
    size_t pathStart = address.find('/', schemeEnd + 3);
    std::string authority = address.substr(schemeEnd + 3, pathStart == std::string::npos ? std::string::npos
                                                                                         : pathStart - schemeEnd - 3);
    // An address without a path is signed with "/".
    std::string path = pathStart == std::string::npos ? "/" : address.substr(pathStart);
    std::string host = lower(authority);
    if ((scheme == "http" && host.size() > 3 && host.ends_with(":80")) ||
        (scheme == "https" && host.size() > 4 && host.ends_with(":443")))
        host.resize(host.rfind(':'));
    return scheme + "://" + host + path;
}

} // namespace

std::string oauthBaseString(const std::string& method, const std::string& url, const OAuthParams& params)
{
    std::string query;
    std::string base = baseUrl(url, query);
    std::vector<std::pair<std::string, std::string>> encoded;
    for (const auto& [name, value] : parseFormFields(query))
        encoded.emplace_back(percentEncode(name), percentEncode(value));
    for (const auto& [name, value] : params)
        encoded.emplace_back(percentEncode(name), percentEncode(value));
    // Sorting follows the encoding because the order is defined on encoded text; pairs compare by
    // name, then by value.
    std::sort(encoded.begin(), encoded.end());
    std::string normalised;
    for (const auto& [name, value] : encoded)
    {
        if (!normalised.empty())
            normalised += '&';
        normalised += name + "=" + value;
    }
    std::string upper = method;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // The parameters are encoded a second time here, as one string: "a=1&b=2" becomes
    // "a%3D1%26b%3D2", leaving just two bare '&' as separators.
    return upper + "&" + percentEncode(base) + "&" + percentEncode(normalised);
}

std::string oauthSignature(const std::string& baseString, const std::string& consumerSecret,
                           const std::string& tokenSecret)
{
    // The '&' stays even when there is no token secret yet, as in the request for a first token.
    const std::string key = percentEncode(consumerSecret) + "&" + percentEncode(tokenSecret);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(baseString.data()), baseString.size(), digest, &length))
        return {};
    // Base64 turns 3 bytes into 4 characters, plus the closing NUL that EVP_EncodeBlock writes but
    // does not count: the 20-byte digest gives 28 characters.
    unsigned char text[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    int written = EVP_EncodeBlock(text, digest, static_cast<int>(length));
    return std::string(reinterpret_cast<char*>(text), static_cast<size_t>(written));
}

std::string oauthNonce()
{
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string nonce;
    for (unsigned char b : bytes)
    {
        // High half first: 0xAF gives "af".
        nonce += kHex[b >> 4];
        nonce += kHex[b & 0x0F];
    }
    return nonce;
}

std::string oauthAuthorization(const std::string& method, const std::string& url, const OAuthParams& bodyParams,
                               const OAuthSigner& signer, const OAuthParams& extraOAuth, const std::string& nonce,
                               const std::string& timestamp)
{
    OAuthParams protocol = {{"oauth_consumer_key", signer.consumerKey},
                            {"oauth_nonce", nonce},
                            {"oauth_signature_method", "HMAC-SHA1"},
                            {"oauth_timestamp", timestamp},
                            {"oauth_version", "1.0"}};
    // Left out entirely, not sent empty, while there is no token.
    if (!signer.token.empty())
        protocol.emplace_back("oauth_token", signer.token);
    protocol.insert(protocol.end(), extraOAuth.begin(), extraOAuth.end());
    // The signature covers the body parameters too, but only the protocol ones appear in the
    // header. It is added after this copy, since it cannot sign itself.
    OAuthParams all = protocol;
    all.insert(all.end(), bodyParams.begin(), bodyParams.end());
    protocol.emplace_back("oauth_signature",
                          oauthSignature(oauthBaseString(method, url, all), signer.consumerSecret, signer.tokenSecret));
    // Gives the header a fixed order; the signature does not depend on it, as the base string
    // sorts for itself.
    std::sort(protocol.begin(), protocol.end());
    std::string header = "OAuth ";
    for (size_t i = 0; i < protocol.size(); ++i)
    {
        if (i)
            header += ", ";
        header += percentEncode(protocol[i].first) + "=\"" + percentEncode(protocol[i].second) + "\"";
    }
    return header;
}

} // namespace mh
