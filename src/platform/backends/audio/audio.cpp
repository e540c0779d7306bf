#include "platform/backends/audio/audio.h"

#include "platform/core/log.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <SDL.h>
#include <SDL_mixer.h>
#include <dlfcn.h>

namespace mh
{
namespace
{
// Channel 1 is the music stream's. Reserving channels 0 and 1 keeps the mixer from ever handing them
// out as free channels; channel 0 is still available when asked for by number.
constexpr int kStreamChannel = 1;
constexpr int kMixerChannels = 16;
constexpr int kReservedChannels = 2;

struct ChunkDeleter
{
    void operator()(Mix_Chunk* chunk) const { Mix_FreeChunk(chunk); }
};
struct MusicDeleter
{
    void operator()(Mix_Music* music) const { Mix_FreeMusic(music); }
};

int toMixVolume(float volume)
{
    return static_cast<int>(std::clamp(volume, 0.0f, 1.0f) * MIX_MAX_VOLUME + 0.5f);
}

/// While alive, the ALSA library (when SDL loaded it) keeps its own error lines to itself: on a machine
/// without a sound card it would print a screenful before we get to say "sound is off" once.
class QuietAlsa
{
public:
    QuietAlsa()
    {
#ifndef __EMSCRIPTEN__ // a browser has no ALSA (and no dlopen)
        library_ = dlopen("libasound.so.2", RTLD_LAZY | RTLD_NOLOAD);
#endif
        if (library_)
            setHandler_ = reinterpret_cast<SetHandler>(dlsym(library_, "snd_lib_error_set_handler"));
        if (setHandler_)
            setHandler_(&ignore);
    }
    ~QuietAlsa()
    {
        if (setHandler_)
            setHandler_(nullptr); // the library's default handler again
        if (library_)
            dlclose(library_);
    }
    QuietAlsa(const QuietAlsa&) = delete;
    QuietAlsa& operator=(const QuietAlsa&) = delete;

private:
    using Handler = void (*)(const char* file, int line, const char* function, int err, const char* fmt, ...);
    using SetHandler = int (*)(Handler);
    static void ignore(const char*, int, const char*, int, const char*, ...) {}

    void* library_ = nullptr;
    SetHandler setHandler_ = nullptr;
};

void reportSoundOff(const Log& log, const std::string& reason)
{
    log.write("audio: sound is off: no sound device (" + reason + ")");
}
} // namespace

struct Audio::Impl
{
    explicit Impl(const Log& l)
        : log(l)
    {
    }

    const Log& log;

    /// One loaded sound; an empty slot is a released sound.
    struct Sound
    {
        std::string path;
        std::unique_ptr<Mix_Chunk, ChunkDeleter> chunk;
        std::unique_ptr<Mix_Music, MusicDeleter> music;
        /// An effect's file, read at load and decoded by the worker after start-up (decoding every
        /// effect before the first frame was most of the start-up's cost), or when it is first played
        /// if that comes first. Shared with the worker while it decodes it.
        std::shared_ptr<const std::vector<uint8_t>> encoded;
    };

    bool open = false;
    bool leaveDevice = false;
    std::vector<Sound> sounds; // SoundId - 1
    std::unordered_map<std::string, SoundId> media;
    std::set<std::string> reportedFailures;
    std::unordered_map<int, float> volumes;
    std::array<uint64_t, kMixerChannels> started{}; // order in which each channel last started
    uint64_t starts = 0;

    /// The effect channel whose sound started first.
    int oldestEffectChannel() const
    {
        int oldest = -1;
        for (int c = kReservedChannels; c < kMixerChannels; ++c)
            if (oldest < 0 || started[static_cast<size_t>(c)] < started[static_cast<size_t>(oldest)])
                oldest = c;
        return oldest;
    }

    Sound* find(SoundId id)
    {
        if (id <= 0 || id > static_cast<int>(sounds.size()))
            return nullptr;
        Sound& sound = sounds[id - 1];
        return sound.chunk || sound.music || sound.encoded ? &sound : nullptr;
    }

    static Mix_Chunk* decodeBytes(const std::vector<uint8_t>& bytes)
    {
        return Mix_LoadWAV_RW(SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size())), 1);
    }

    /// Decodes an effect read at load, or takes what the worker decoded; false (logged once) when it
    /// does not decode.
    bool decode(SoundId id, Sound& sound)
    {
        if (sound.chunk)
            return true;
        if (!sound.encoded || !open)
            return false;
        Mix_Chunk* chunk = nullptr;
        bool decoded = false;
        {
            std::unique_lock lock(worker.mutex);
            // The worker is at it: wait for it rather than decode the same file twice.
            worker.changed.wait(lock, [&] { return worker.busyWith != id; });
            if (auto done = worker.done.find(id); done != worker.done.end())
            {
                chunk = done->second;
                worker.done.erase(done);
                decoded = true;
            }
            else
                worker.skip.insert(id); // decoded here; the worker passes it by
        }
        if (!decoded)
            chunk = decodeBytes(*sound.encoded);
        sound.chunk.reset(chunk);
        sound.encoded.reset();
        if (!sound.chunk)
            reportFailure("effect", sound.path);
        return sound.chunk != nullptr;
    }

    /// Decodes effects in the background, in the order they were loaded. The sounds themselves stay the
    /// game thread's: the worker gets the bytes of each and leaves its chunk in done.
    ///   | an effect          | who decodes it                                            |
    ///   | not yet reached    | the worker, or the game's thread if it is played first    |
    ///   | being decoded      | the worker; a play waits for it                           |
    ///   | decoded (in done)  | nobody: the first play takes the chunk                    |
    struct Worker
    {
        std::mutex mutex;
        std::condition_variable changed;
        std::thread thread;
        std::deque<std::pair<SoundId, std::shared_ptr<const std::vector<uint8_t>>>> jobs;
        std::set<SoundId> skip;
        std::unordered_map<SoundId, Mix_Chunk*> done;
        SoundId busyWith = 0;
        bool stop = false;

        void run()
        {
            std::unique_lock lock(mutex);
            while (!stop && !jobs.empty())
            {
                auto [id, bytes] = std::move(jobs.front());
                jobs.pop_front();
                if (skip.count(id))
                    continue;
                busyWith = id;
                lock.unlock();
                Mix_Chunk* chunk = decodeBytes(*bytes);
                lock.lock();
                done[id] = chunk;
                busyWith = 0;
                changed.notify_all();
            }
        }

        /// Ends the worker after the effect it is decoding; frees what nobody took.
        void finish()
        {
            {
                std::lock_guard lock(mutex);
                stop = true;
            }
            if (thread.joinable())
                thread.join();
            for (auto& [id, chunk] : done)
                Mix_FreeChunk(chunk);
            done.clear();
            jobs.clear();
            skip.clear();
            stop = false;
        }
    } worker;

    void reportFailure(const std::string& what, const std::string& path)
    {
        // Without a device nothing loads; that was said once when the device failed to open.
        if (open && reportedFailures.insert(path).second)
            log.write("audio: cannot load " + what + " " + path + ": " + Mix_GetError());
    }

    SoundId add(Sound sound)
    {
        sounds.push_back(std::move(sound));
        return static_cast<SoundId>(sounds.size());
    }

    void applyVolume(int channel, float volume) const
    {
        if (!open)
            return;
        if (channel == kStreamChannel)
            Mix_VolumeMusic(toMixVolume(volume));
        if (channel >= 0 && channel < kMixerChannels)
            Mix_Volume(channel, toMixVolume(volume));
    }
};

Audio::Audio(const Log& log)
    : impl_(std::make_unique<Impl>(log))
{
}

Audio::~Audio()
{
    close();
}

bool Audio::open(const std::string& driver)
{
    if (impl_->open)
        return true;
    // The driver is a hint read when the audio subsystem starts; "" falls back to SDL_AUDIODRIVER.
    if (driver.empty())
        SDL_ResetHint(SDL_HINT_AUDIODRIVER);
    else
        SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, driver.c_str(), SDL_HINT_OVERRIDE);
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
    {
        reportSoundOff(impl_->log, SDL_GetError());
        return false;
    }
    if ((Mix_Init(MIX_INIT_MP3) & MIX_INIT_MP3) == 0)
        impl_->log.write(std::string("audio: no MP3 decoder: ") + Mix_GetError());
    bool opened = false;
    {
        QuietAlsa quiet;
        opened = Mix_OpenAudio(MIX_DEFAULT_FREQUENCY, MIX_DEFAULT_FORMAT, 2, 1024) == 0;
    }
    if (!opened)
    {
        reportSoundOff(impl_->log, Mix_GetError());
        Mix_Quit();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    impl_->open = true;
    Mix_AllocateChannels(kMixerChannels);
    Mix_ReserveChannels(kReservedChannels);
    for (const auto& [channel, volume] : impl_->volumes)
        impl_->applyVolume(channel, volume);
    return true;
}

void Audio::close()
{
    if (!impl_->open)
        return;
    Mix_HaltChannel(-1);
    Mix_HaltMusic();
    impl_->worker.finish();
    // Loaded sounds belong to the open device; their ids stay valid and play as silence.
    for (Impl::Sound& sound : impl_->sounds)
    {
        sound.chunk.reset();
        sound.music.reset();
        sound.encoded.reset();
    }
    impl_->media.clear();
    impl_->open = false;
    // Closing the device waits for two buffers of silence to play out (about 46 ms): at the process's
    // end nothing is left to hear, so the device, mixing nothing, goes with the process.
    if (impl_->leaveDevice)
        return;
    Mix_CloseAudio();
    Mix_Quit();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void Audio::decodeEffectsInBackground()
{
#ifdef __EMSCRIPTEN__
    // A browser's game runs on one thread: each effect is decoded on its first play.
    return;
#endif
    Impl::Worker& worker = impl_->worker;
    if (!impl_->open || worker.thread.joinable())
        return;
    {
        std::lock_guard lock(worker.mutex);
        for (size_t i = 0; i < impl_->sounds.size(); ++i)
        {
            const Impl::Sound& sound = impl_->sounds[i];
            if (sound.encoded && !sound.chunk)
                worker.jobs.emplace_back(static_cast<SoundId>(i + 1), sound.encoded);
        }
    }
    if (!worker.jobs.empty())
        worker.thread = std::thread([&worker] { worker.run(); });
}

void Audio::leaveDeviceToProcessEnd()
{
    impl_->leaveDevice = true;
}

bool Audio::isOpen() const
{
    return impl_->open;
}

namespace
{
// Whether the bytes start like a sound file the mixer reads (RIFF WAVE, AIFF, Ogg, FLAC, MP3 with an
// ID3 tag or a frame sync), so a file that is no sound fails at load, as it did when it was decoded there.
bool looksLikeSound(const std::vector<uint8_t>& b)
{
    auto starts = [&](const char* magic, size_t at = 0)
    {
        size_t n = std::char_traits<char>::length(magic);
        return b.size() >= at + n && std::equal(magic, magic + n, b.begin() + static_cast<long>(at));
    };
    return starts("RIFF") || starts("FORM") || starts("OggS") || starts("fLaC") || starts("ID3") ||
           (b.size() >= 2 && b[0] == 0xFF && (b[1] & 0xE0) == 0xE0);
}
} // namespace

SoundId Audio::loadEffect(const std::string& path)
{
    Impl::Sound sound{path, {}, {}, {}};
    if (impl_->open)
    {
        size_t size = 0;
        std::error_code ec;
        std::vector<uint8_t> encoded;
        if (void* bytes =
                std::filesystem::is_regular_file(path, ec) ? SDL_LoadFile(path.c_str(), &size) : nullptr)
        {
            encoded.assign(static_cast<uint8_t*>(bytes), static_cast<uint8_t*>(bytes) + size);
            SDL_free(bytes);
        }
        if (looksLikeSound(encoded))
            sound.encoded = std::make_shared<const std::vector<uint8_t>>(std::move(encoded));
    }
    if (!sound.encoded)
    {
        impl_->reportFailure("effect", path);
        return 0;
    }
    return impl_->add(std::move(sound));
}

SoundId Audio::loadStream(const std::string& path)
{
    Impl::Sound sound{path, {}, {}, {}};
    if (impl_->open)
        sound.music.reset(Mix_LoadMUS(path.c_str()));
    if (!sound.music)
    {
        impl_->reportFailure("stream", path);
        return 0;
    }
    return impl_->add(std::move(sound));
}

void Audio::release(SoundId id)
{
    Impl::Sound* sound = impl_->find(id);
    if (!sound)
        return;
    if (sound->chunk)
    {
        for (int channel = 0; channel < kMixerChannels; ++channel)
            if (Mix_GetChunk(channel) == sound->chunk.get())
                Mix_HaltChannel(channel);
    }
    if (sound->music && Mix_PlayingMusic())
        Mix_HaltMusic();
    sound->chunk.reset();
    sound->music.reset();
    sound->encoded.reset();
    std::erase_if(impl_->media, [id](const auto& entry) { return entry.second == id; });
}

int Audio::play(SoundId id, int channel, int loops)
{
    Impl::Sound* sound = impl_->find(id);
    if (!sound || sound->music || !impl_->decode(id, *sound))
        return -1;
    if (channel == kStreamChannel || channel >= kMixerChannels || channel < -1)
    {
        impl_->log.write("audio: channel " + std::to_string(channel) + " cannot play effects");
        return -1;
    }
    int started = Mix_PlayChannel(channel, sound->chunk.get(), loops);
    if (started < 0 && channel == -1)
    {
        // Every channel is busy: the newest sound wins over the oldest. Whether a channel is free
        // depends on the mixer's real clock, so this also keeps what a run plays the same every time.
        const int oldest = impl_->oldestEffectChannel();
        if (oldest >= 0)
        {
            Mix_HaltChannel(oldest);
            started = Mix_PlayChannel(oldest, sound->chunk.get(), loops);
        }
    }
    if (started < 0)
        return -1;
    impl_->started[static_cast<size_t>(started)] = ++impl_->starts;
    if (onPlay)
        onPlay(id, sound->path);
    return started;
}

void Audio::playStream(SoundId id, int loops)
{
    Impl::Sound* sound = impl_->find(id);
    if (!sound || !sound->music)
        return;
    if (Mix_PlayMusic(sound->music.get(), loops) != 0)
    {
        impl_->log.write("audio: cannot play stream " + sound->path + ": " + Mix_GetError());
        return;
    }
    if (onPlay)
        onPlay(id, sound->path);
}

void Audio::stop(int channel)
{
    if (!impl_->open)
        return;
    if (channel == -1)
    {
        Mix_HaltChannel(-1);
        Mix_HaltMusic();
    }
    else if (channel == kStreamChannel)
        Mix_HaltMusic();
    else if (channel >= 0 && channel < kMixerChannels)
        Mix_HaltChannel(channel);
}

void Audio::pauseAll(bool paused)
{
    if (!impl_->open)
        return;
    if (paused)
    {
        Mix_Pause(-1);
        Mix_PauseMusic();
    }
    else
    {
        Mix_Resume(-1);
        Mix_ResumeMusic();
    }
}

void Audio::setVolume(int channel, float volume)
{
    volume = std::clamp(volume, 0.0f, 1.0f);
    impl_->volumes[channel] = volume;
    impl_->applyVolume(channel, volume);
}

float Audio::volume(int channel) const
{
    const auto found = impl_->volumes.find(channel);
    return found == impl_->volumes.end() ? 1.0f : found->second;
}

bool Audio::isPlaying(int channel) const
{
    if (!impl_->open)
        return false;
    if (channel == -1)
        return Mix_PlayingMusic() != 0 || Mix_Playing(-1) > 0;
    if (channel == kStreamChannel)
        return Mix_PlayingMusic() != 0;
    return channel >= 0 && channel < kMixerChannels && Mix_Playing(channel) != 0;
}

void Audio::playMedia(const std::string& path)
{
    auto cached = impl_->media.find(path);
    if (cached == impl_->media.end())
    {
        const SoundId loaded = loadEffect(path);
        // With a device, a file that failed stays cached as silence, so it is reported once.
        if (loaded == 0 && !impl_->open)
            return;
        cached = impl_->media.emplace(path, loaded).first;
    }
    play(cached->second);
}

} // namespace mh
