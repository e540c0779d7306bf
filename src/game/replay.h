#pragma once
// A run's replay: what a re-play needs to play the run again and nothing else, and whose run it was (the
// player id the best is kept under, so that a replay cannot raise another player's best). The seed of the
// run's own generator, the step length and the canvas size (the rules place everything on the canvas), the
// engine's step at which the run began (its times are re-played to the last bit), and every input that
// reached the run with the step it arrived before (counted from the run's start).
//
// Encoding (little endian; "v" is an unsigned LEB128 varint):
//   | "MHR" | format u8 | rules v | player: length v, bytes | seed u64 | fps v | width f32 | height f32 |
//   | start step v |
//   | end step v | input count v | per input: v = (step delta << 3) | (began << 2) | kind |
//   | checkpoint count v | per checkpoint: u32 |
// kind 0 is Pim's half, 1 Tuk's half, 2 the back key; began 0 is a finger's end. The end step is the
// step at which the run was over. A checkpoint is a hash of the run's state (its bodies' places and
// speeds, its counters) at every REPLAY_CHECKPOINT_STEPS-th step while the run was on: a re-play whose
// state differs there names the step where it parted from the recorded run.
//
// Format 3 added the checkpoints; format 2's runs were played with each C library's own float
// functions and are refused (a build of today may not re-play them to the last bit).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mh
{

/// The version of the byte layout above.
inline constexpr int REPLAY_FORMAT = 3;
/// Steps between two checkpoints of a run's state.
inline constexpr int64_t REPLAY_CHECKPOINT_STEPS = 512;
/// The longest player id a replay carries.
inline constexpr size_t REPLAY_PLAYER_MAX = 64;
/// The version of the game's rules: a change to anything that alters a run's draws or outcome raises it.
inline constexpr int RULES_VERSION = 1;

/// One input of a run.
struct RunInput
{
    enum Kind : uint8_t
    {
        LEFT_HALF = 0,
        RIGHT_HALF = 1,
        BACK_KEY = 2
    };
    int64_t step = 0; ///< steps of the run before this input arrived
    Kind kind = LEFT_HALF;
    bool began = true; ///< false: the finger left the half
};

struct Replay
{
    int format = REPLAY_FORMAT;
    int rules = RULES_VERSION;
    std::string player; ///< the id the best is kept under ("unknown" without a signed-in player)
    uint64_t seed = 0;
    int fps = 60;
    float width = 480, height = 800;   ///< canvas units
    int64_t startStep = 0;             ///< the engine's steps when the run began
    int64_t endStep = 0;               ///< steps of the run until it was over
    std::vector<RunInput> inputs;      ///< in the order they arrived
    std::vector<uint32_t> checkpoints; ///< the state's hash at steps 512, 1024, ... of the run
};

/// The replay's bytes.
std::string encodeReplay(const Replay& replay);

/// The request header that carries a best's replay with the leaderboard query.
inline constexpr const char* REPLAY_HEADER = "X-Mirrorhop-Replay";
/// The longest header value the game sends (characters): the server's request memory is small, so a
/// longer replay stays at home and its best goes without it.
inline constexpr size_t REPLAY_HEADER_MAX = 8192;
/// The replay's bytes as a header can hold them: base64url, no padding.
std::string replayHeaderValue(const std::string& bytes);
/// The bytes of a header value; none when it is not base64url.
std::optional<std::string> replayFromHeaderValue(const std::string& value);

/// Limits a replay must keep before it is re-played at all.
struct ReplayLimits
{
    int64_t maxSteps = 432000; ///< two hours at 60 steps a second
    size_t maxInputs = 200000; ///< far more taps than two hours hold
    size_t maxBytes = 1 << 20; ///< the encoded size
    double maxSeconds = 20;    ///< the re-play's own time budget
};

/// Reads a replay; none with a reason in why when the bytes are not one, are cut short, name a version
/// this build does not know, break a limit or list inputs out of order.
std::optional<Replay> decodeReplay(const std::string& bytes, std::string& why,
                                   const ReplayLimits& limits = {});

/// A run watched from outside: the game scene, entered with a pointer to this as its "playback"
/// parameter, says here how the run ended. With a replay it seeds the run from it and gives its inputs
/// at their steps (a re-play); without one the run is played by whatever touches the screen (a bot) and
/// its replay is handed back.
struct RunPlayback
{
    const Replay* replay = nullptr;
    bool over = false;
    long long total = 0;
    int64_t endStep = 0;  ///< steps of the run until it was over
    std::string recorded; ///< the run's replay, when the run was not a re-play
    int64_t partsAt = -1; ///< a re-play: the first checkpoint whose state differs from the replay's
    /// When given: a hash of the run's state at every step of the run (where two builds part).
    std::vector<uint32_t>* trace = nullptr;
};

/// The answer of a re-play.
struct ReplayVerdict
{
    bool ok = false;
    long long total = 0; ///< the run's total score when ok
    std::string player;  ///< whose run it was, when ok
    std::string why;     ///< why there is no total
    int64_t steps = 0;   ///< steps re-played
    /// The first step at which the re-played state differs from the recorded run's checkpoint (-1: at
    /// none): where the build that recorded the run and this one part, whatever the total.
    int64_t partsAt = -1;
};

/// Plays the replay again with no window, no sound and no clock but the step count, using the game's
/// own rules and scenes (resources from resourceDir), and answers the run's total.
/// trace, when given, gets a hash of the run's state at every step (where two builds part).
ReplayVerdict verifyReplay(const std::string& bytes, const std::string& resourceDir,
                           const ReplayLimits& limits = {}, std::vector<uint32_t>* trace = nullptr);

struct AutoplayStyle;

/// A run the autoplay bot played from a seed, recorded as the game records a player's run.
struct RecordedRun
{
    bool ok = false;
    std::string why;    ///< why there is no run
    std::string replay; ///< its replay
    long long total = 0;
    int64_t steps = 0; ///< steps played
};

/// Plays one run with the autoplay bot on the same headless engine a re-play uses (the run's seed drawn
/// from the game's generator seeded with gameSeed) and answers its replay and total. trace as above.
RecordedRun recordRun(uint64_t gameSeed, const AutoplayStyle& style, const std::string& resourceDir,
                      std::vector<uint32_t>* trace = nullptr, int64_t maxSteps = 432000);

} // namespace mh
