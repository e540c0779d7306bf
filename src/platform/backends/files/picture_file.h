#pragma once
// Checks a picture that came from outside (a download) before anything draws it.
//
//   | check            | refused when                                                            |
//   | size of the file | it holds more than maxBytes                                             |
//   | PNG structure    | no signature, IHDR not first or not 13 bytes, a chunk that claims more  |
//   |                  | than the file holds, no image data, nothing after the data but junk     |
//   | JPEG structure   | no start marker, a segment running past the end, no frame header        |
//   | declared size    | 0 or more than maxSide pixels a side                                    |
//   | decoding         | the decoder fails, or takes longer than budgetMs of wall time           |
//
// The structure and the declared size are read before any decoder sees the bytes, so a small file
// that claims a huge picture or a huge chunk is refused at once. Decoding runs on a worker thread.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace mh
{

class Engine;

/// What a picture from outside may be.
struct PictureLimits
{
    int maxSide = 2048;                  ///< pixels, each side
    uint64_t maxBytes = 2 * 1024 * 1024; ///< the file
    double budgetMs = 2000;              ///< wall time for decoding
};

/// The pixel size a PNG or JPEG picture declares, when its bytes are well formed (see the file
/// comment); false for anything else. Reads only the bytes given; decodes nothing.
bool pictureStructure(std::string_view bytes, uint32_t& width, uint32_t& height);

/// Whether the file is a PNG or JPEG picture within the limits that decodes within its budget.
/// Blocks for at most the budget (a decoder that runs longer is left to finish on its own).
bool isUsablePicture(const std::string& path, const PictureLimits& limits = {});

/// The same check off the game's thread: done(usable) runs later from the engine's timers (in
/// headless runs, whose clock is virtual, on the next step, so runs stay reproducible).
void checkPictureLater(Engine& engine, const std::string& path, const PictureLimits& limits,
                       std::function<void(bool usable)> done);

} // namespace mh
