#pragma once
// OAuth 1.0a request signing with HMAC-SHA1 (RFC 5849): the signature base string, the signature and
// the Authorization header.

#include <string>
#include <utility>
#include <vector>

namespace mh
{

/// Request parameters (names and values as sent, not encoded), in any order.
using OAuthParams = std::vector<std::pair<std::string, std::string>>;

/// The signature base string: the method, the address without its query (scheme and host in lower
/// case, a default port dropped) and every parameter of the query and of params, each percent-encoded,
/// sorted by name and then value.
std::string oauthBaseString(const std::string& method, const std::string& url, const OAuthParams& params);
/// The HMAC-SHA1 signature of a base string, keyed with both secrets, in base64.
std::string oauthSignature(const std::string& baseString, const std::string& consumerSecret,
                           const std::string& tokenSecret);
/// 32 hexadecimal digits from the system's cryptographic random source; "" when it fails.
std::string oauthNonce();

/// Who signs: the client's key and secret and, once there is one, the token and its secret.
struct OAuthSigner
{
    std::string consumerKey, consumerSecret, token, tokenSecret;
};

/// The value of the Authorization header ("OAuth oauth_consumer_key=..., ...") for a request whose
/// body parameters are bodyParams; extraOAuth adds protocol parameters such as oauth_callback or
/// oauth_verifier. nonce and timestamp are given so that a signature can be reproduced.
std::string oauthAuthorization(const std::string& method, const std::string& url, const OAuthParams& bodyParams,
                               const OAuthSigner& signer, const OAuthParams& extraOAuth, const std::string& nonce,
                               const std::string& timestamp);

} // namespace mh
