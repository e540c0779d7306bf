// The structure check every picture from outside passes before a decoder sees it.
#include "platform/backends/files/picture_file.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    uint32_t width = 0, height = 0;
    (void)mh::pictureStructure(std::string_view(reinterpret_cast<const char*>(data), size), width, height);
    return 0;
}
