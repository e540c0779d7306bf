// The settings reader on any text: it says why it refuses, it never throws or crashes.
#include "app/settings.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mh::Settings settings;
    std::string error;
    const bool loaded = settings.loadText(std::string(reinterpret_cast<const char*>(data), size), "fuzz", error);
    if (loaded == error.empty())
        return 0;
    __builtin_trap(); // a refusal always has its reason, an accepted text none
}
