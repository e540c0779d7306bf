// The files the game reads back (the session and the two token files), damaged in any way.
#include "online/session.h"
#include "platform/vendors/facebook.h"
#include "platform/vendors/twitter.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    (void)mh::decodeSessionFile(text);
    (void)mh::decodeFacebookToken(text);
    std::string token, secret;
    (void)mh::decodeTwitterToken(text, token, secret);
    return 0;
}
