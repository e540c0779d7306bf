/*
 * Judges a picture in two stages: a walk over its raw bytes that finds the declared size, then a
 * trial decoding whose pixels are thrown away. Both entry points read the whole file, check its
 * structure and limits, and only then start a detached worker. Worker and waiter share one
 * Decoding record, guarded by its mutex and kept alive by whichever side still holds it. The
 * blocking check sleeps on the condition variable, while the deferred one looks again from an
 * engine timer each frame, or waits on the spot in headless runs.
 */
#include "platform/backends/files/picture_file.h"

#include "platform/engine/engine.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <SDL.h>
#include <SDL_image.h>

namespace mh
{
namespace
{

// Each step shifts the earlier bytes up by eight bits, so 00 00 01 00 gives 256. At most four
// bytes fit the result, and the caller has to know that they lie within the buffer.
uint32_t bigEndian(const unsigned char* p, int bytes)
{
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | p[i];
    return v;
}

// Width and height are written as soon as IHDR is read, so they may be set even when a later chunk
// makes the result false.
bool pngStructure(const unsigned char* data, size_t size, uint32_t& w, uint32_t& h)
{
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size < 8 || !std::equal(signature, signature + 8, data))
        return false;
    size_t at = 8;
    bool first = true, imageData = false;
    // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte check sum, so 12 bytes is
    // the smallest. This condition also keeps size - at - 12 below from wrapping around.
    while (at + 12 <= size)
    {
        const uint32_t length = bigEndian(data + at, 4);
        const unsigned char* type = data + at + 4;
        // Every chunk, with its type and check sum, lies within the file.
        if (length > size - at - 12)
            return false;
        const std::string_view name(reinterpret_cast<const char*>(type), 4);
        if (first)
        {
            if (name != "IHDR" || length != 13)
                return false;
            // The data begins 8 bytes into the chunk. With the first chunk at 8, the width is read
            // from byte 16 and the height from byte 20.
            w = bigEndian(data + at + 8, 4);
            h = bigEndian(data + at + 12, 4);
            first = false;
        }
        else if (name == "IDAT")
            imageData = true;
        else if (name == "IEND")
            return imageData;
        // The 13 bytes of IHDR take the position from 8 to 33, where the next chunk starts.
        at += 12 + static_cast<size_t>(length);
    }
    return false; // cut short before its end
}

bool jpegStructure(const unsigned char* data, size_t size, uint32_t& w, uint32_t& h)
{
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return false;
    // Walk the segments to the first start-of-frame marker.
    size_t i = 2;
    while (i + 4 <= size && data[i] == 0xFF)
    {
        const unsigned char marker = data[i + 1];
        if (marker == 0xFF) // fill byte
        {
            // Moves on by one byte only, so that the next 0xFF is tried as the start of the
            // marker.
            ++i;
            continue;
        }
        // The length counts its own two bytes but not the marker before it. A segment at 2 with
        // length 16 therefore ends at 20, where the next marker is expected.
        const size_t length = bigEndian(data + i + 2, 2);
        if (length < 2 || i + 2 + length > size)
            return false;
        // C4, C8 and CC lie inside the range of frame markers but do not introduce a frame, so
        // they are stepped over like other segments.
        const bool startOfFrame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (startOfFrame)
        {
            // Seven bytes cover the length, the precision, the height and the width, so the reads
            // below stay inside the segment.
            if (length < 7)
                return false;
            // JPEG stores the height before the width, the reverse of PNG.
            h = bigEndian(data + i + 5, 2);
            w = bigEndian(data + i + 7, 2);
            return true;
        }
        i += 2 + length;
    }
    return false;
}

bool readWhole(const std::string& path, uint64_t maxBytes, std::string& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // A failed tellg gives -1, which has to be caught before the cast to unsigned. Testing the cap
    // here also means that no memory is reserved for an oversized file.
    if (size <= 0 || static_cast<uint64_t>(size) > maxBytes)
        return false;
    in.seekg(0);
    bytes.resize(static_cast<size_t>(size));
    in.read(bytes.data(), size);
    return in.gcount() == size;
}

/// The bytes checked and within limits; decoding is what is left.
bool structureWithin(const std::string& bytes, const PictureLimits& limits)
{
    uint32_t w = 0, h = 0;
    const auto side = static_cast<uint32_t>(limits.maxSide);
    return pictureStructure(bytes, w, h) && w > 0 && h > 0 && w <= side && h <= side;
}

bool decodes(const std::string& bytes, int maxSide)
{
    SDL_RWops* source = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
    if (!source)
        return false;
    // The 1 hands the source over to SDL_image, which closes it whether or not the decoding
    // succeeds.
    SDL_Surface* surface = IMG_Load_RW(source, 1);
    if (!surface)
        return false;
    const bool usable = surface->w > 0 && surface->h > 0 && surface->w <= maxSide && surface->h <= maxSide;
    SDL_FreeSurface(surface);
    return usable;
}

/// One decoding on a worker; whoever finishes last (the worker or the waiter) frees it.
struct Decoding
{
    // Guards done and usable, which the worker sets together.
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool usable = false;
};

// The bytes are moved into the worker's closure, so they stay valid even when the caller has given
// up and returned.
std::shared_ptr<Decoding> startDecoding(std::string bytes, int maxSide)
{
    // The decoders' libraries are set up here, on the game's thread, never first on a worker.
    IMG_Init(IMG_INIT_PNG | IMG_INIT_JPG);
    auto decoding = std::make_shared<Decoding>();
    std::thread(
        [decoding, bytes = std::move(bytes), maxSide]
        {
            // Decoding happens before the lock is taken, so a waiter or a poll is never held up by
            // it.
            const bool usable = decodes(bytes, maxSide);
            std::lock_guard lock(decoding->mutex);
            decoding->usable = usable;
            decoding->done = true;
            decoding->finished.notify_all();
        })
        .detach();
    return decoding;
}

bool waitFor(Decoding& decoding, double ms)
{
    std::unique_lock lock(decoding.mutex);
    // Returns as soon as the worker reports: a picture decoded in 300 ms does not use up a budget
    // of 2000. The predicate covers a worker that finished before the wait began, as well as false
    // wake-ups.
    decoding.finished.wait_for(lock, std::chrono::duration<double, std::milli>(ms), [&] { return decoding.done; });
    return decoding.done && decoding.usable;
}

// A steady clock, so setting the system time cannot stretch or cut a deadline. Its values mean
// something only in comparison with each other.
double wallMs()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

/// Looks at a decoding once a frame until it is done or its budget is spent.
void poll(Engine& engine, std::shared_ptr<Decoding> decoding, double deadline, std::function<void(bool)> done)
{
    // Copies the flags out so that the callback runs with the mutex released.
    bool finished = false, usable = false;
    {
        std::lock_guard lock(decoding->mutex);
        finished = decoding->done;
        usable = decoding->usable;
    }
    // A finished decoding counts even when the deadline has passed. An unfinished one is then
    // reported as unusable, and its worker runs on alone.
    if (finished || wallMs() >= deadline)
        return done(finished && usable);
    // The closure keeps the decoding alive between looks but holds the engine by reference, so the
    // engine has to outlive its pending timers.
    engine.timers().after(engine.frameMs(), [&engine, decoding, deadline, done = std::move(done)]() mutable
                          { poll(engine, std::move(decoding), deadline, std::move(done)); });
}

} // namespace

// The outputs mean something only when this returns true.
bool pictureStructure(std::string_view bytes, uint32_t& width, uint32_t& height)
{
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    return pngStructure(data, bytes.size(), width, height) || jpegStructure(data, bytes.size(), width, height);
}

bool isUsablePicture(const std::string& path, const PictureLimits& limits)
{
    std::string bytes;
    if (!readWhole(path, limits.maxBytes, bytes) || !structureWithin(bytes, limits))
        return false;
    return waitFor(*startDecoding(std::move(bytes), limits.maxSide), limits.budgetMs);
}

void checkPictureLater(Engine& engine, const std::string& path, const PictureLimits& limits,
                       std::function<void(bool usable)> done)
{
    std::string bytes;
    if (!readWhole(path, limits.maxBytes, bytes) || !structureWithin(bytes, limits))
    {
        // A refusal is also delivered through a timer, so the caller's callback does not run
        // inside this call.
        engine.timers().after(0, [done = std::move(done)] { done(false); });
        return;
    }
    auto decoding = startDecoding(std::move(bytes), limits.maxSide);
    if (engine.options().headless)
    {
        // The virtual clock does not wait for threads: the answer is had now and given on the next step.
        const bool usable = waitFor(*decoding, limits.budgetMs);
        engine.timers().after(0, [done = std::move(done), usable] { done(usable); });
        return;
    }
    // The deadline is fixed once here, so all later looks share a single budget.
    poll(engine, std::move(decoding), wallMs() + limits.budgetMs, std::move(done));
}

} // namespace mh
