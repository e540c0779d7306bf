#pragma once
// A best score's replay, played again by the game's own verifier (mirrorhop-verify, built from the game's
// sources) as a child process, so that the server believes a best only when its inputs produce it. The
// server knows nothing of the replay's layout beyond its opening letters: the verifier decides.
#include <optional>
#include <utility>
#include <string>
#include <string_view>

namespace mh
{

// The request header that carries a best's replay (base64url, no padding).
inline constexpr const char* kReplayHeader = "X-Mirrorhop-Replay";
// The longest header value taken (characters); the game sends none longer.
inline constexpr size_t kReplayHeaderMax = 8192;

struct ReplayCheckSettings
{
    std::string verifier; // the verifier's executable
    std::string assets;   // the game's assets for it; empty: the verifier's own (beside it)
    double seconds = 30;    // a re-play that takes longer (wall clock) is stopped and refused
    double cpuSeconds = 10; // and one that takes more processor time than this
};

// The bytes of a base64url value (no padding); none when it holds anything else.
std::optional<std::string> fromBase64Url(std::string_view value);

class ReplayCheck
{
public:
    explicit ReplayCheck(ReplayCheckSettings settings)
        : settings_(std::move(settings))
    {
    }
    // Plays the replay (the header's value) again: nothing when it re-plays to exactly `total` as the run of
    // player `id`, otherwise why not, in words for the log. Blocks for the re-play (up to the time limit);
    // from any thread.
    std::optional<std::string> refusal(std::string_view headerValue, const std::string& id, long long total) const;
    const ReplayCheckSettings& settings() const { return settings_; }

    // The verifier beside this executable (or in the folder above it, where the game's build puts it), or
    // an empty text when there is none.
    static std::string besideThisServer();

private:
    ReplayCheckSettings settings_;
};

} // namespace mh
