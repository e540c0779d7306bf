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
// kind 0 is Pim's half, 1 Tuk's half, 2 the back key; began 0 is a finger's end. The end step is the
// step at which the run was over.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mh
{

/// The version of the byte layout above.
inline constexpr int REPLAY_FORMAT = 2;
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
    float width = 480, height = 800; ///< canvas units
    int64_t startStep = 0;           ///< the engine's steps when the run began
    int64_t endStep = 0;             ///< steps of the run until it was over
    std::vector<RunInput> inputs;    ///< in the order they arrived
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

/// A re-play in progress: the game scene, entered with a pointer to this as its "playback" parameter,
/// seeds its run from the replay, gives the replay's inputs at their steps and says here how it ended.
struct RunPlayback
{
    const Replay* replay = nullptr;
    bool over = false;
    long long total = 0;
    int64_t endStep = 0; ///< steps of the run until it was over
};

/// The answer of a re-play.
struct ReplayVerdict
{
    bool ok = false;
    long long total = 0; ///< the run's total score when ok
    std::string player;  ///< whose run it was, when ok
    std::string why;     ///< why there is no total
    int64_t steps = 0;   ///< steps re-played
};

/// Plays the replay again with no window, no sound and no clock but the step count, using the game's
/// own rules and scenes (resources from resourceDir), and answers the run's total.
ReplayVerdict verifyReplay(const std::string& bytes, const std::string& resourceDir,
                           const ReplayLimits& limits = {});

} // namespace mh
