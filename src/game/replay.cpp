/*
 * Turns a run into bytes and back, and plays runs on a headless engine. encodeReplay and
 * decodeReplay handle the same fields in the same order, so a layout change must be made in both.
 * verifyReplay sets up a Bench once the bytes have passed decoding, while recordRun sets one up
 * for the bot. Both give the game scene a pointer to a local RunPlayback, step the engine until
 * the scene marks it over, and then read the result from it.
 */
#include "game/replay.h"

#include "app/app.h"
#include "app/scenes.h"
#include "game/scenes.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>

namespace mh
{

namespace
{

// Writes seven bits a byte, lowest first, with the top bit meaning that more follow: 300 becomes
// AC 02. Zero still takes one byte.
void putVarint(std::string& out, uint64_t v)
{
    while (v >= 0x80)
    {
        out += static_cast<char>((v & 0x7F) | 0x80);
        v >>= 7;
    }
    out += static_cast<char>(v);
}

// Shifting instead of copying memory makes the byte order the same on every host.
void putFixed(std::string& out, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The bit pattern keeps the float exact, where decimal text could round it: 480 travels as
// 0x43F00000.
uint32_t floatBits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

/// Reads the bytes front to back; any read past the end leaves it failed.
struct Reader
{
    const std::string& bytes;
    size_t at = 0;
    // Stays set once a read fails, so a caller may make several reads and check once, provided it
    // uses none of the values before that.
    bool failed = false;

    uint64_t varint()
    {
        uint64_t v = 0;
        // Shifts 0 to 63 allow ten bytes, enough for 64 bits. A tenth byte that still announces
        // another one fails, as does running out of bytes.
        for (int shift = 0; shift < 64; shift += 7)
        {
            if (at >= bytes.size())
                break;
            auto b = static_cast<uint8_t>(bytes[at++]);
            v |= static_cast<uint64_t>(b & 0x7F) << shift;
            if (!(b & 0x80))
                return v;
        }
        failed = true;
        return 0;
    }
    uint64_t fixed(int n)
    {
        // Reads the value whole or not at all: at does not move when fewer than n bytes are left.
        if (bytes.size() - at < static_cast<size_t>(n) || at > bytes.size())
        {
            failed = true;
            return 0;
        }
        uint64_t v = 0;
        for (int i = 0; i < n; ++i)
            v |= static_cast<uint64_t>(static_cast<uint8_t>(bytes[at++])) << (8 * i);
        return v;
    }
};

} // namespace

std::string encodeReplay(const Replay& r)
{
    std::string out = "MHR";
    out += static_cast<char>(r.format);
    putVarint(out, static_cast<uint64_t>(r.rules));
    putVarint(out, r.player.size());
    out += r.player;
    putFixed(out, r.seed, 8);
    putVarint(out, static_cast<uint64_t>(r.fps));
    putFixed(out, floatBits(r.width), 4);
    putFixed(out, floatBits(r.height), 4);
    putVarint(out, static_cast<uint64_t>(r.startStep));
    putVarint(out, static_cast<uint64_t>(r.endStep));
    putVarint(out, r.inputs.size());
    int64_t last = 0;
    for (const RunInput& in : r.inputs)
    {
        // Inputs must be in step order, or the unsigned difference wraps. A left tap at step 10
        // gives 10 << 3 | 4 | 0 = 84, and a right release at step 13 then gives 3 << 3 | 0 | 1 =
        // 25.
        putVarint(out, (static_cast<uint64_t>(in.step - last) << 3) | (in.began ? 4u : 0u) | in.kind);
        last = in.step;
    }
    putVarint(out, r.checkpoints.size());
    for (uint32_t h : r.checkpoints)
        putFixed(out, h, 4);
    return out;
}

namespace
{
constexpr char BASE64URL[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
}

std::string replayHeaderValue(const std::string& bytes)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    uint32_t bits = 0;
    int count = 0;
    for (unsigned char c : bytes)
    {
        bits = (bits << 8) | c;
        count += 8;
        while (count >= 6)
        {
            count -= 6;
            out += BASE64URL[(bits >> count) & 63];
        }
    }
    // Two or four bits can be left over; they are filled with zeros on the right. The single byte
    // "M" (0x4D) gives "T" for 010011, then 01 padded to 010000 for "Q".
    if (count > 0)
        out += BASE64URL[(bits << (6 - count)) & 63];
    return out;
}

std::optional<std::string> replayFromHeaderValue(const std::string& value)
{
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (char c : value)
    {
        // strchr also finds the string's terminating zero, so a zero character must be turned away
        // before the search.
        const char* at = c ? std::strchr(BASE64URL, c) : nullptr;
        if (!at)
            return std::nullopt;
        bits = (bits << 6) | static_cast<uint32_t>(at - BASE64URL);
        count += 6;
        if (count >= 8)
        {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    // A whole number of bytes leaves at most four bits over, all of them 0.
    if (count >= 6 || (bits & ((1u << count) - 1)) != 0)
        return std::nullopt;
    return out;
}

// Each refusal uses the comma operator to set why and then return none. Checks run in the order of
// the bytes, and sizes are checked before they are used to copy or reserve.
std::optional<Replay> decodeReplay(const std::string& bytes, std::string& why, const ReplayLimits& limits)
{
    if (bytes.size() > limits.maxBytes)
        return why = "the replay is larger than " + std::to_string(limits.maxBytes) + " bytes", std::nullopt;
    if (bytes.size() < 4 || bytes.compare(0, 3, "MHR") != 0)
        return why = "not a replay", std::nullopt;
    Replay r;
    // Reading starts after the three magic bytes; the size test above guarantees that the format
    // byte exists.
    Reader in{bytes, 3};
    r.format = static_cast<uint8_t>(bytes[in.at++]);
    if (r.format != REPLAY_FORMAT)
        return why = "unknown replay format " + std::to_string(r.format), std::nullopt;
    const uint64_t rules = in.varint();
    // A failed read skips the value checks here and below, so a truncated replay is reported as
    // cut short and not as an unknown version.
    if (!in.failed && rules != RULES_VERSION)
        return why = "unknown rules version " + std::to_string(rules), std::nullopt;
    const uint64_t playerLength = in.varint();
    if (!in.failed && playerLength > REPLAY_PLAYER_MAX)
        return why = "a player id longer than " + std::to_string(REPLAY_PLAYER_MAX), std::nullopt;
    if (!in.failed && bytes.size() - in.at < playerLength)
        return why = "the replay is cut short", std::nullopt;
    if (!in.failed)
    {
        r.player = bytes.substr(in.at, static_cast<size_t>(playerLength));
        in.at += static_cast<size_t>(playerLength);
    }
    r.seed = in.fixed(8);
    const uint64_t fps = in.varint();
    // Declarators in one statement are initialised left to right, so w is read before h. The same
    // holds for start, end and count below.
    uint32_t w = static_cast<uint32_t>(in.fixed(4)), h = static_cast<uint32_t>(in.fixed(4));
    // Any bit pattern can arrive, NaN included. The size test below asks whether the values are
    // inside the range and negates the answer, because NaN fails every such comparison and is
    // refused.
    std::memcpy(&r.width, &w, sizeof w);
    std::memcpy(&r.height, &h, sizeof h);
    const uint64_t start = in.varint(), end = in.varint(), count = in.varint();
    if (in.failed)
        return why = "the replay is cut short", std::nullopt;
    if (fps < 1 || fps > 1000)
        return why = "a step rate of " + std::to_string(fps) + " per second", std::nullopt;
    // The canvas is 480 wide or 800 high, the other side following a screen's shape.
    if (!(r.width >= 100 && r.width <= 4000 && r.height >= 100 && r.height <= 4000))
        return why = "a canvas size no screen gives", std::nullopt;
    if (end > static_cast<uint64_t>(limits.maxSteps))
        return why = "the run claims " + std::to_string(end) + " steps, more than " +
                     std::to_string(limits.maxSteps),
               std::nullopt;
    if (start > (uint64_t{1} << 40))
        return why = "the run starts at an impossible step", std::nullopt;
    // The count sizes the reserve below, so a few bytes claiming a huge list must be stopped here.
    if (count > limits.maxInputs)
        return why = "the run claims " + std::to_string(count) + " inputs, more than " +
                     std::to_string(limits.maxInputs),
               std::nullopt;
    r.fps = static_cast<int>(fps);
    r.startStep = static_cast<int64_t>(start);
    r.endStep = static_cast<int64_t>(end);
    r.inputs.reserve(count);
    int64_t step = 0;
    for (uint64_t i = 0; i < count; ++i)
    {
        const uint64_t v = in.varint();
        if (in.failed)
            return why = "the replay is cut short", std::nullopt;
        const uint64_t kind = v & 3, delta = v >> 3;
        if (kind > RunInput::BACK_KEY)
            return why = "an unknown input", std::nullopt;
        // Compares with the steps remaining instead of adding first, which could overflow. With
        // the end at 100 and step at 90, a delta of 10 passes and 11 is refused; step therefore
        // cannot pass endStep.
        if (delta > static_cast<uint64_t>(r.endStep - step))
            return why = "an input after the run's end", std::nullopt;
        step += static_cast<int64_t>(delta);
        r.inputs.push_back({step, static_cast<RunInput::Kind>(kind), (v & 4) != 0});
    }
    const uint64_t checkpoints = in.varint();
    if (in.failed)
        return why = "the replay is cut short", std::nullopt;
    // A run ending at step 1300 can have 1300 / 512 = 2 checkpoints, for steps 512 and 1024. Fewer
    // are accepted.
    if (checkpoints > static_cast<uint64_t>(r.endStep / REPLAY_CHECKPOINT_STEPS))
        return why = "more checkpoints than the run has steps", std::nullopt;
    r.checkpoints.reserve(checkpoints);
    for (uint64_t i = 0; i < checkpoints; ++i)
        r.checkpoints.push_back(static_cast<uint32_t>(in.fixed(4)));
    if (in.failed)
        return why = "the replay is cut short", std::nullopt;
    if (in.at != bytes.size())
        return why = "bytes after the replay's end", std::nullopt;
    return r;
}

namespace
{

/// A headless engine and a whole app in a temporary folder of its own, with only the game's scenes: what
/// a run is played on when nobody watches it.
struct Bench
{
    // On failure the constructor returns early with ready false and the reason in error, so
    // callers must test ready before touching app.
    explicit Bench(const std::string& resourceDir, int fps, float width, float height)
        : folder{makeFolder()}
        , engine(engineOptions(resourceDir, fps, width, height))
    {
        if (!engine.init(error))
            return;
        // Comes before startUp so that the app does not start with the network on.
        engine.http().setOnline(false);
        AppOptions ao;
        ao.resourceDir = resourceDir;
        ao.documentsDir = folder.path.string();
        ao.tempDir = folder.path.string();
        ao.fixedSeed = true;
        app.emplace(engine, ao);
        if (!app->startUp(error))
            return;
        // The rules place everything on the canvas: exactly the recorded one.
        app->Global.screenWidth = width;
        app->Global.screenHeight = height;
        registerGameScenes(*app);
        ready = true;
    }

    static EngineOptions engineOptions(const std::string& resourceDir, int fps, float width, float height)
    {
        EngineOptions eo;
        eo.headless = true;
        eo.audio = false;
        eo.fps = fps;
        // Adding 0.5 rounds to the nearest whole pixel, 479.6 to 480. The exact float size is put
        // into Global after start-up.
        eo.pixelWidth = static_cast<int>(width + 0.5f);
        eo.pixelHeight = static_cast<int>(height + 0.5f);
        eo.resourceDir = resourceDir;
        return eo;
    }

    struct Folder
    {
        std::filesystem::path path;
        ~Folder()
        {
            // The error_code overload reports a failed removal without throwing, which a
            // destructor must not do.
            std::error_code e;
            std::filesystem::remove_all(path, e);
        }
    };
    static std::filesystem::path makeFolder()
    {
        namespace fs = std::filesystem;
        // A random name keeps benches that run at the same time out of each other's folder.
        std::random_device rd;
        const fs::path folder =
            fs::temp_directory_path() / ("mirrorhop-replay-" + std::to_string(rd()) + std::to_string(rd()));
        std::error_code ec;
        fs::create_directories(folder, ec);
        return folder;
    }

    // Members are destroyed in reverse order: the app goes before the engine it refers to, and the
    // folder is removed after both.
    Folder folder;
    Engine engine;
    std::optional<App> app;
    std::string error;
    bool ready = false;
};

} // namespace

ReplayVerdict verifyReplay(const std::string& bytes, const std::string& resourceDir,
                           const ReplayLimits& limits, std::vector<uint32_t>* trace)
{
    ReplayVerdict verdict;
    std::optional<Replay> replay = decodeReplay(bytes, verdict.why, limits);
    if (!replay)
        return verdict;

    Bench bench(resourceDir, replay->fps, replay->width, replay->height);
    if (!bench.ready)
        return verdict.why = bench.error, verdict;
    // A recorded start of 500 sets the clock to 499, one step before it; a start of 0 stays at 0.
    Engine& engine = bench.engine;
    // The scene is built in the step that follows the request, as the recorded one was.
    engine.startClockAt(std::max<int64_t>(replay->startStep - 1, 0));

    // The scene works through pointers to these locals, so playback and replay must stay in place
    // while the engine steps.
    RunPlayback playback;
    playback.replay = &*replay;
    playback.trace = trace;
    if (!engine.scenes().gotoScene(SCENE_GAME, SceneEffect::None, 0, {{"playback", &playback}}))
        return verdict.why = "the game scene is not available", verdict;

    const auto started = std::chrono::steady_clock::now();
    // The margin leaves room for the step that builds the scene. With endStep 100 the loop makes
    // at most 103 steps, so a run that fails to end cannot go on indefinitely.
    const int64_t budget = replay->endStep + 2;
    while (!playback.over && verdict.steps <= budget)
    {
        engine.step();
        ++verdict.steps;
        // The wall clock is read once every 1024 steps, so maxSeconds can be overrun by the time
        // those steps take.
        if ((verdict.steps & 1023) == 0 &&
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() >
                limits.maxSeconds)
            return verdict.why = "the re-play ran out of time", verdict;
    }
    // Copied before the checks so that a refused run also tells where it parted. A differing
    // checkpoint does not by itself refuse the run.
    verdict.partsAt = playback.partsAt;
    if (!playback.over)
        return verdict.why = "the run does not end within its steps", verdict;
    if (playback.endStep != replay->endStep)
        return verdict.why = "the run ends at step " + std::to_string(playback.endStep) + ", not at " +
                             std::to_string(replay->endStep),
               verdict;
    // The total comes from the re-play, as the replay format carries none.
    verdict.ok = true;
    verdict.total = playback.total;
    verdict.player = replay->player;
    return verdict;
}

RecordedRun recordRun(uint64_t gameSeed, const AutoplayStyle& style, const std::string& resourceDir,
                      std::vector<uint32_t>* trace, int64_t maxSteps)
{
    RecordedRun run;
    // The frame rate and canvas match the defaults of Replay.
    Bench bench(resourceDir, 60, 480, 800);
    if (!bench.ready)
        return run.why = bench.error, run;
    // Seeding must precede the scene change, because the run's own seed is drawn from this
    // generator.
    bench.app->random.seed(gameSeed);
    startAutoplay(*bench.app, style);
    // replay stays null, which tells the scene to record the run instead of re-playing one.
    RunPlayback playback;
    playback.trace = trace;
    if (!bench.engine.scenes().gotoScene(SCENE_GAME, SceneEffect::None, 0, {{"playback", &playback}}))
        return run.why = "the game scene is not available", run;
    while (!playback.over && run.steps < maxSteps)
    {
        bench.engine.step();
        ++run.steps;
    }
    // A run stopped by maxSteps yields no replay, but steps still tells how far it went.
    if (!playback.over)
        return run.why = "the run did not end within " + std::to_string(maxSteps) + " steps", run;
    run.ok = true;
    run.replay = std::move(playback.recorded);
    run.total = playback.total;
    return run;
}

} // namespace mh
