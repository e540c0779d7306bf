#pragma once
// Audio over SDL2_mixer: numbered channels, one streamed music track, preloaded effects and a
// lightweight media player for short files. Without an audio device everything stays silent and
// every call still succeeds quietly, so the game runs on machines without sound.

#include <functional>
#include <memory>
#include <string>

namespace mh
{

class Log;

/// A loaded sound; 0 is none (a sound that failed to load plays as silence).
using SoundId = int;

class Audio
{
public:
    /// Its lines go to log, which outlives it.
    explicit Audio(const Log& log);
    ~Audio();
    Audio(const Audio&) = delete;
    Audio& operator=(const Audio&) = delete;

    /// Opens the device (driver: an SDL audio driver name such as "dummy", or "" for the default).
    /// Returns false when there is no device; the audio then stays silent.
    bool open(const std::string& driver = "");
    /// Stops every sound and releases it; the device closes too, unless it was left to the process's end.
    void close();
    /// The process ends after this audio closes: close() then leaves the device, silent and with nothing
    /// to play, for the process's end to take, instead of waiting for SDL to play out its buffers.
    void leaveDeviceToProcessEnd();
    bool isOpen() const;

    /// Loads a whole effect into memory; 0 and a log line when the file cannot be loaded.
    SoundId loadEffect(const std::string& path);
    /// Decodes every effect loaded so far on a worker, in load order, so that no first play waits
    /// for its decoding (one that comes first decodes its effect itself).
    void decodeEffectsInBackground();
    /// Opens a music file as a stream; 0 and a log line when it cannot be opened.
    SoundId loadStream(const std::string& path);
    /// Releases a loaded sound (stops it first).
    void release(SoundId sound);

    /// Plays an effect on the given channel (-1: a free one); returns the channel, or -1.
    int play(SoundId sound, int channel = -1, int loops = 0);
    /// Plays a stream on channel 1, looping for ever (loops -1) or the given number of times.
    void playStream(SoundId stream, int loops = -1);
    /// Stops one channel, or every channel and the stream when channel is -1.
    void stop(int channel = -1);
    /// Pauses every channel and the stream (true) or resumes what was paused (false).
    void pauseAll(bool paused);
    /// Volume 0..1 of a channel (channel 1 is also the stream's volume).
    void setVolume(int channel, float volume);
    float volume(int channel) const;
    /// Whether a channel (1: the stream) is playing.
    bool isPlaying(int channel) const;

    /// Plays a short file through the separate media player (loaded on first use, then cached).
    void playMedia(const std::string& path);

    /// Called with a description of each sound actually started (for the trace).
    std::function<void(SoundId, const std::string& path)> onPlay;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace mh
