/*
 * Checks OAuth 1.0 signing from the inside out: the base string, then the signature made from it,
 * then the Authorization header that carries the signature. The first two are compared with
 * published examples. The header test builds its expected signature with the same two functions,
 * so it relies on the tests before it.
 */
#include "platform/vendors/oauth1.h"
#include "platform/core/url_encoding.h"

#include <gtest/gtest.h>

using namespace mh;

// The examples RFC 5849 publishes (sections 1.2 and 3.4.1.1).
TEST(OAuth1, BaseStringOfThePublishedExample)
{
    // The host must come out in lower case, the default port 80 must go, and the query must join
    // the sorted parameters. `%3D%253D` decodes to `=%3D`, is encoded again to `%3D%253D`, and
    // once more within the base string to `%253D%25253D`.
    const std::string url = "http://EXAMPLE.com:80/request?b5=%3D%253D&a3=a&c%40=&a2=r%20b";
    OAuthParams params = {{"oauth_consumer_key", "9dagj38o78pch4q4"}, {"oauth_token", "kkg2d1bg8f75shh5"},
                          {"oauth_signature_method", "HMAC-SHA1"},   {"oauth_timestamp", "137131201"},
                          {"oauth_nonce", "7d8f3e4a"}};
    // `c2` has no equals sign and gets an empty value; the plus in `2+q` reads as a blank. With
    // the URL's own a3 there are two of that name, which sort by value: `2 q` before `a`.
    for (const auto& field : parseFormFields("c2&a3=2+q"))
        params.push_back(field);
    EXPECT_EQ(oauthBaseString("post", url, params),
              "POST&http%3A%2F%2Fexample.com%2Frequest&a2%3Dr%2520b%26a3%3D2%2520q%26a3%3Da%26b5%3D%253D%25253D%26"
              "c%2540%3D%26c2%3D%26oauth_consumer_key%3D9dagj38o78pch4q4%26oauth_nonce%3D7d8f3e4a%26"
              "oauth_signature_method%3DHMAC-SHA1%26oauth_timestamp%3D137131201%26oauth_token%3Dkkg2d1bg8f75shh5");
}

TEST(OAuth1, SignaturesOfThePublishedExamples)
{
    struct Case
    {
        const char* method;
        const char* url;
        OAuthParams params;
        const char* tokenSecret;
        const char* signature;
    } cases[] = {
        {"GET",
         "http://photos.example.net/photos?file=vacation.jpg&size=original",
         {{"oauth_consumer_key", "dpf43f3p2l4k3l03"},
          {"oauth_token", "nnpp935s01sl7vtp"},
          {"oauth_signature_method", "HMAC-SHA1"},
          {"oauth_timestamp", "137131202"},
          {"oauth_nonce", "chapoH"}},
         "pfkkdhi9sl3r4s00",
         "MdpQcU8iPSUjWoN/UDMsK2sui9I="},
        {"POST",
         "https://photos.example.net/token",
         {{"oauth_consumer_key", "dpf43f3p2l4k3l03"},
          {"oauth_token", "hh8y41x9cueuliin"},
          {"oauth_signature_method", "HMAC-SHA1"},
          {"oauth_timestamp", "137131201"},
          {"oauth_nonce", "walatlh"},
          {"oauth_verifier", "hfdp7dh39dks9884"}},
         "hdhd0244k9j7ao03",
         "gKgrFCywp7rO0OXSjdot/IHF7IU="},
    };
    // The consumer secret is the same for both examples; the token secret changes with the case,
    // as it is the other half of the signing key.
    for (const Case& c : cases)
        EXPECT_EQ(oauthSignature(oauthBaseString(c.method, c.url, c.params), "kd24iq12o263ja94", c.tokenSecret),
                  c.signature)
            << c.url;
}

TEST(OAuth1, AuthorizationHeaderCarriesEveryProtocolParameterEncoded)
{
    OAuthSigner signer{"key", "sec ret", "tok", "tok&secret"};
    const std::string header = oauthAuthorization("POST", "https://api.example/1.1/statuses/update.json",
                                                  {{"status", "Pim & Tuk! é"}}, signer, {{"oauth_verifier", "12 34"}},
                                                  "0123456789abcdef0123456789abcdef", "1700000000");
    // Everything the signature covers: the body's status and the extra oauth_verifier count as
    // well as the protocol's parameters. Their order here is free because the base string sorts
    // them.
    const OAuthParams all = {{"oauth_consumer_key", "key"},
                             {"oauth_nonce", "0123456789abcdef0123456789abcdef"},
                             {"oauth_signature_method", "HMAC-SHA1"},
                             {"oauth_timestamp", "1700000000"},
                             {"oauth_version", "1.0"},
                             {"oauth_token", "tok"},
                             {"oauth_verifier", "12 34"},
                             {"status", "Pim & Tuk! é"}};
    const std::string signature = oauthSignature(
        oauthBaseString("POST", "https://api.example/1.1/statuses/update.json", all), "sec ret", "tok&secret");
    // The parameters stand in name order, with the signature between the nonce and the method. Its
    // Base64 text may hold `+`, `/` or `=`, hence the encoding.
    EXPECT_EQ(header, "OAuth oauth_consumer_key=\"key\", oauth_nonce=\"0123456789abcdef0123456789abcdef\", "
                      "oauth_signature=\"" +
                          percentEncode(signature) +
                          "\", oauth_signature_method=\"HMAC-SHA1\", oauth_timestamp=\"1700000000\", "
                          "oauth_token=\"tok\", oauth_verifier=\"12%2034\", oauth_version=\"1.0\"");
    EXPECT_EQ(header.find("status"), std::string::npos) << "body parameters are signed, not sent in the header";
    EXPECT_EQ(header.find("secret"), std::string::npos);
}

TEST(OAuth1, NoncesAreFreshHexadecimal)
{
    // Two requests within one second share a timestamp, so the nonce alone must tell them apart.
    const std::string a = oauthNonce(), b = oauthNonce();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, b);
}
