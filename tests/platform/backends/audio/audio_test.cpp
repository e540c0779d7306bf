/*
 * Runs mh::Audio on the real SDL_mixer with SDL's dummy driver, so sounds are loaded, mixed and
 * stopped without a sound card. The AudioTest fixture writes its own WAV files to a temporary
 * folder, opens the device in SetUp and keeps two records that the tests compare: the log lines,
 * and the id and path that onPlay reports for a started sound. Some volumes are also read back
 * from SDL_mixer itself, to show that a setting reached the mixer. The AudioWithoutDevice tests
 * build their own Audio, fail to open it and expect silence with a single log line.
 */
#include "platform/backends/audio/audio.h"
#include "platform/core/log.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <SDL.h>
#include <SDL_mixer.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace
{
using mh::Audio;
using mh::SoundId;

/// Writes a mono 16-bit PCM WAV of a quiet square wave.
void writeWav(const std::filesystem::path& path, int milliseconds)
{
    constexpr uint32_t rate = 22050;
    // For 2000 ms this gives 22050 * 2000 / 1000 = 44100 samples, or 88200 data bytes. The product
    // is taken in 32 bits before the division, so lengths beyond about 194 seconds would wrap.
    const uint32_t samples = rate * milliseconds / 1000;
    const uint32_t dataBytes = samples * 2;
    std::string bytes;
    auto text = [&](const char* four) { bytes.append(four, 4); };
    // Puts the lowest byte first, as RIFF requires, whatever the machine's own byte order:
    // number(0x0400, 2) appends 00 04.
    auto number = [&](uint32_t value, int size)
    {
        for (int i = 0; i < size; ++i)
            bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    text("RIFF");
    // The RIFF size counts what follows this field: 4 bytes of "WAVE", 24 of the format chunk, 8
    // of the data chunk's header, then the samples.
    number(36 + dataBytes, 4);
    text("WAVE");
    text("fmt ");
    number(16, 4);       // format chunk size
    number(1, 2);        // PCM
    number(1, 2);        // mono
    number(rate, 4);     // sample rate
    number(rate * 2, 4); // byte rate
    number(2, 2);        // block align
    number(16, 2);       // bits per sample
    text("data");
    number(dataBytes, 4);
    // The sign flips every 50 samples, so a full wave takes 100 samples, about 220 Hz. 0xFC00 is
    // -1024 as a signed 16-bit sample, the mirror of 0x0400.
    for (uint32_t i = 0; i < samples; ++i)
        number((i / 50) % 2 ? 0x0400 : 0xFC00, 2);
    std::ofstream(path, std::ios::binary) << bytes;
}

class AudioTest : public ::testing::Test
{
protected:
    // The sink and onPlay are set before SetUp opens the device, so whatever opening logs is
    // recorded too. The file named by missing is deliberately not written.
    AudioTest()
    {
        std::filesystem::create_directories(dir);
        writeWav(beep, 2000);
        writeWav(music, 2000);
        std::ofstream(garbage) << "not a sound";
        audioLog.setSink([this](const std::string& line) { log.push_back(line); });
        audio.onPlay = [this](SoundId id, const std::string& path) { played.emplace_back(id, path); };
    }
    ~AudioTest() override
    {
        std::filesystem::remove_all(dir);
    }
    // Opening is done here and not in the constructor because ASSERT_TRUE returns from the
    // function, which a constructor does not allow. A failure here also keeps the test body from
    // running.
    void SetUp() override { ASSERT_TRUE(audio.open("dummy")); }

    // The process id keeps test processes that run side by side out of each other's files.
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("mh_audio_test_" + std::to_string(getpid()));
    std::string beep = (dir / "beep.wav").string();
    std::string music = (dir / "music.wav").string();
    std::string garbage = (dir / "garbage.wav").string();
    std::string missing = (dir / "missing.mp3").string();
    // The log and played lists are declared before audio and so destroyed after it, because the
    // sink and onPlay write into them. audioLog must come before audio too, as audio is
    // constructed with it.
    std::vector<std::string> log;
    std::vector<std::pair<SoundId, std::string>> played;
    mh::Log audioLog;
    Audio audio{audioLog};
};

TEST_F(AudioTest, EffectsNeverTakeTheStreamChannelAndABusyMixerGivesUpItsOldestSound)
{
    const SoundId effect = audio.loadEffect(beep);
    ASSERT_NE(effect, 0);

    // More endless sounds than channels: each still starts, the newest taking the oldest's channel.
    std::vector<int> channels;
    // The first -1 leaves the choice of channel to Audio, the second repeats the sound without
    // end, so no channel frees itself during the loop.
    for (int i = 0; i < 40; ++i)
        channels.push_back(audio.play(effect, -1, -1));
    for (const int channel : channels)
    {
        EXPECT_GE(channel, 2) << "channels 0 and 1 are never handed out";
        EXPECT_LT(channel, 16);
    }
    // Channels 2 to 15 make 14 places. Sounds 0 to 13 fill them, and sound 14 has to push out the
    // oldest, sound 0.
    EXPECT_EQ(channels[14], channels[0]) << "the fifteenth sound takes the first one's channel";
    EXPECT_TRUE(audio.isPlaying(channels.back()));
    EXPECT_EQ(audio.play(effect, 1), -1) << "channel 1 belongs to the stream";
    EXPECT_FALSE(audio.isPlaying(1));

    // The refused play on channel 1 must not be reported, so the count stays at the 40 sounds that
    // started.
    ASSERT_EQ(played.size(), channels.size());
    for (const auto& [id, path] : played)
        EXPECT_EQ(std::pair(id, path), std::pair(effect, beep));
}

TEST_F(AudioTest, ChannelsStopAndTakeVolumeOneByOne)
{
    const SoundId effect = audio.loadEffect(beep);
    ASSERT_EQ(audio.play(effect, 3, -1), 3);
    ASSERT_EQ(audio.play(effect, 4, -1), 4);

    audio.setVolume(3, 0.25f);
    EXPECT_FLOAT_EQ(audio.volume(3), 0.25f);
    // A volume of -1 only asks SDL_mixer for the current value. MIX_MAX_VOLUME is 128, so 0.25
    // must arrive as 32 on channel 3 while channel 4 keeps 128.
    EXPECT_EQ(Mix_Volume(3, -1), MIX_MAX_VOLUME / 4);
    EXPECT_EQ(Mix_Volume(4, -1), MIX_MAX_VOLUME);

    audio.stop(3);
    EXPECT_FALSE(audio.isPlaying(3));
    EXPECT_TRUE(audio.isPlaying(4));
}

TEST_F(AudioTest, StreamIsChannelOne)
{
    const SoundId stream = audio.loadStream(music);
    const SoundId effect = audio.loadEffect(beep);
    ASSERT_NE(stream, 0);
    audio.playStream(stream);
    ASSERT_EQ(audio.play(effect, 3, -1), 3);
    EXPECT_TRUE(audio.isPlaying(1));
    // The stream was started before the effect, so it is the first entry: onPlay reports streams
    // as well as effects.
    EXPECT_EQ(played.front(), std::pair(stream, music));

    audio.setVolume(1, 0.5f);
    EXPECT_FLOAT_EQ(audio.volume(1), 0.5f);
    // SDL_mixer keeps the music volume apart from its channels, so channel 1 here has to reach
    // Mix_VolumeMusic: 0.5 becomes 64.
    EXPECT_EQ(Mix_VolumeMusic(-1), MIX_MAX_VOLUME / 2);

    audio.stop(1);
    EXPECT_FALSE(audio.isPlaying(1));
    EXPECT_TRUE(audio.isPlaying(3)) << "stopping the stream leaves effects playing";

    audio.playStream(stream);
    // Without an argument, stop ends the stream and the effects together.
    audio.stop();
    EXPECT_FALSE(audio.isPlaying(1));
    EXPECT_FALSE(audio.isPlaying(3));
}

TEST_F(AudioTest, ReleaseStopsTheSoundAndSilencesItsId)
{
    const SoundId effect = audio.loadEffect(beep);
    const SoundId stream = audio.loadStream(music);
    ASSERT_EQ(audio.play(effect, 4, -1), 4);
    audio.playStream(stream);

    audio.release(effect);
    audio.release(stream);
    EXPECT_FALSE(audio.isPlaying(4));
    EXPECT_FALSE(audio.isPlaying(1));

    // Clears the two legitimate starts, so that anything in played afterwards would come from a
    // released id.
    played.clear();
    EXPECT_EQ(audio.play(effect), -1);
    audio.playStream(stream);
    EXPECT_TRUE(played.empty());
}

TEST_F(AudioTest, UnloadableFilesAreLoggedOnceAndPlayAsSilence)
{
    struct Case
    {
        const char* what;
        std::string path;
        // A pointer to the member function lets one table drive both loaders.
        SoundId (Audio::*load)(const std::string&);
    };
    // Each case has its own path. A failing path is logged only once, so a path shared between
    // cases could leave the later one without its line.
    const std::vector<Case> cases = {
        {"missing effect", missing, &Audio::loadEffect},
        {"missing stream", missing + ".ogg", &Audio::loadStream},
        {"not a sound", garbage, &Audio::loadEffect},
    };
    for (const Case& c : cases)
    {
        log.clear();
        const SoundId first = (audio.*c.load)(c.path);
        const SoundId second = (audio.*c.load)(c.path);
        EXPECT_EQ(first, 0) << c.what;
        EXPECT_EQ(second, 0) << c.what;
        ASSERT_EQ(log.size(), 1u) << c.what;
        EXPECT_NE(log[0].find(c.path), std::string::npos) << log[0];
    }

    log.clear();
    audio.playMedia(missing + ".wav");
    audio.playMedia(missing + ".wav");
    EXPECT_EQ(log.size(), 1u);

    // Id 0 is what a failed load returns. Callers may pass it on unchecked and get silence, with
    // no onPlay.
    EXPECT_EQ(audio.play(0), -1);
    audio.playStream(0);
    EXPECT_TRUE(played.empty());
    EXPECT_FALSE(audio.isPlaying(-1));
}

TEST_F(AudioTest, EffectsDecodedInTheBackgroundPlayWhetherTheWorkerGotToThemOrNot)
{
    // Many effects, played at once (racing the worker), after it has finished, and closed while it
    // works: every effect plays once, each decoded once, and closing never waits on a lost one.
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE(round);
        std::vector<SoundId> ids;
        for (int i = 0; i < 12; ++i)
            ids.push_back(audio.loadEffect(beep));
        // Garbage is refused with id 0 at load time, before the background decoding starts, and is
        // then dropped because it could not play.
        ids.push_back(audio.loadEffect(garbage));
        EXPECT_EQ(ids.back(), 0);
        ids.pop_back();
        audio.decodeEffectsInBackground();
        played.clear();
        if (round == 1)
            SDL_Delay(200); // the worker is through
        if (round == 2)
        {
            audio.close(); // the worker may be in the middle of one
            ASSERT_TRUE(audio.open("dummy"));
            // The ids were loaded before the close, so this round does not play them; it only
            // shows that closing returns and the device opens again.
            continue;
        }
        for (SoundId id : ids)
        {
            EXPECT_GE(audio.play(id), 0) << id;
            audio.stop(-1);
        }
        EXPECT_EQ(played.size(), ids.size());
    }
}

TEST_F(AudioTest, MediaIsLoadedOnFirstUseThenCached)
{
    audio.playMedia(beep);
    // With the file gone, a second read from disk would fail and log a line, so the next play can
    // only come from memory.
    std::filesystem::remove(beep);
    audio.playMedia(beep);

    ASSERT_EQ(played.size(), 2u);
    EXPECT_EQ(played[0].second, beep);
    EXPECT_EQ(played[1], played[0]);
    EXPECT_TRUE(log.empty());
}

TEST(AudioWithoutDevice, StaysSilentAndReportsNothingAsPlayed)
{
    std::vector<std::string> log;
    mh::Log audioLog;
    audioLog.setSink([&](const std::string& line) { log.push_back(line); });
    Audio audio(audioLog);
    int starts = 0;
    audio.onPlay = [&](SoundId, const std::string&) { ++starts; };

    EXPECT_FALSE(audio.open("no-such-driver"));
    EXPECT_FALSE(audio.isOpen());
    // The file need not exist: without a device nothing loads, and the id is 0.
    const SoundId effect = audio.loadEffect("beep.wav");
    EXPECT_EQ(effect, 0);
    EXPECT_EQ(audio.play(effect), -1);
    audio.playStream(audio.loadStream("music.wav"));
    audio.playMedia("beep.wav");
    audio.setVolume(2, 0.5f);
    audio.stop();

    EXPECT_EQ(starts, 0);
    EXPECT_FALSE(audio.isPlaying(1));
    // A volume is remembered even when there is no mixer to apply it to.
    EXPECT_FLOAT_EQ(audio.volume(2), 0.5f);
    // One line says sound is off; the sounds that then fail to load say nothing more.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("sound is off"), std::string::npos) << log[0];
}

/// Everything written to stderr while it runs.
template <typename F> std::string stderrOf(F&& run)
{
    // Text buffered before the switch must go to the real stderr, not be counted as output of run.
    std::fflush(stderr);
    char path[] = "/tmp/mh_audio_stderr_XXXXXX";
    const int file = mkstemp(path);
    // Keeps the real stderr for later. Switching descriptor 2 itself also catches what C libraries
    // print, which replacing the buffer of std::cerr would miss.
    const int saved = dup(2);
    dup2(file, 2);
    run();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    // Opens the file anew by name, so reading starts at the beginning and not where the writes
    // ended.
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    close(file);
    std::filesystem::remove(path);
    return text;
}

TEST(AudioWithoutDevice, AlsaWithoutASoundCardPrintsNothingOfItsOwn)
{
    // ALSA's own settings with a default device on a card that no machine has, so that the device is
    // missing here too when this machine has a sound card (ALSA would print its errors to stderr).
    const std::string config = ::testing::TempDir() + "/mh_alsa_" + std::to_string(getpid()) + ".conf";
    // The first line includes ALSA's usual settings; the "!default" entries then replace the
    // default device. Without the include, ALSA would lack its standard definitions.
    std::ofstream(config) << "</usr/share/alsa/alsa.conf>\n"
                             "pcm.!default { type hw card mirrorhop_no_card }\n"
                             "ctl.!default { type hw card mirrorhop_no_card }\n";
    // Must be set before the open below, which is when ALSA reads its settings.
    setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
    std::vector<std::string> log;
    mh::Log audioLog;
    audioLog.setSink([&](const std::string& line) { log.push_back(line); });
    Audio audio(audioLog);
    bool opened = false;
    const std::string printed = stderrOf([&] { opened = audio.open("alsa"); });
    unsetenv("ALSA_CONFIG_PATH");
    std::filesystem::remove(config);
    EXPECT_FALSE(opened);
    EXPECT_EQ(printed, "");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("sound is off"), std::string::npos) << log[0];
}

} // namespace
