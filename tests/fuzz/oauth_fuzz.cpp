// The OAuth signer on any address and parameters: the first line is the method, the second the
// address, then name=value lines.
#include "platform/vendors/oauth1.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    std::string method, url, line;
    std::getline(in, method);
    std::getline(in, url);
    mh::OAuthParams params;
    while (std::getline(in, line))
    {
        const size_t eq = line.find('=');
        params.emplace_back(line.substr(0, eq), eq == std::string::npos ? "" : line.substr(eq + 1));
    }
    const mh::OAuthSigner signer{"key", "secret", "token", "token secret"};
    const std::string header = mh::oauthAuthorization(method, url, params, signer, {}, "nonce", "1");
    if (header.rfind("OAuth ", 0) != 0)
        __builtin_trap();
    return 0;
}
