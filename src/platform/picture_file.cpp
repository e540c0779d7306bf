#include "platform/picture_file.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <vector>

#include <SDL.h>
#include <SDL_image.h>

namespace mh
{
namespace
{

uint32_t bigEndian(const unsigned char* p, int bytes)
{
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | p[i];
    return v;
}

/// The size a PNG or JPEG file declares, read from its header before anything is decoded, so that a
/// small file that claims a huge picture is refused before the decoder allocates for it.
bool declaredSize(const std::string& path, uint32_t& w, uint32_t& h)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> head(64 * 1024);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(in.gcount()));
    static const unsigned char png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (head.size() >= 24 && std::equal(png, png + 8, head.begin()))
    {
        w = bigEndian(&head[16], 4);
        h = bigEndian(&head[20], 4);
        return true;
    }
    if (head.size() >= 4 && head[0] == 0xFF && head[1] == 0xD8)
    {
        // Walk the segments to the first start-of-frame marker.
        size_t i = 2;
        while (i + 9 < head.size() && head[i] == 0xFF)
        {
            const unsigned char marker = head[i + 1];
            const size_t length = bigEndian(&head[i + 2], 2);
            const bool startOfFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                                      marker != 0xCC;
            if (startOfFrame)
            {
                h = bigEndian(&head[i + 5], 2);
                w = bigEndian(&head[i + 7], 2);
                return true;
            }
            if (length < 2)
                return false;
            i += 2 + length;
        }
    }
    return false;
}

} // namespace

bool isUsablePicture(const std::string& path, int maxSide)
{
    uint32_t w = 0, h = 0;
    const auto limit = static_cast<uint32_t>(maxSide);
    if (!declaredSize(path, w, h) || w == 0 || h == 0 || w > limit || h > limit)
        return false;
    SDL_Surface* surface = IMG_Load(path.c_str());
    if (!surface)
        return false;
    const bool usable = surface->w > 0 && surface->h > 0 && surface->w <= maxSide && surface->h <= maxSide;
    SDL_FreeSurface(surface);
    return usable;
}

} // namespace mh
