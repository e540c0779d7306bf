#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mh
{

// How SQLite makes a commit durable. Full: every commit is fsync'd before its writes are answered.
// Normal: WAL without an fsync per commit; a crash of the server process loses nothing committed, a power
// loss or an operating-system crash may lose the latest commits (never the file's integrity).
enum class SqliteSync
{
    Full,
    Normal
};

struct Options
{
    std::string host = "127.0.0.1";
    uint16_t port = 8080;
    std::optional<std::string> db, postgres, promo, staticDir, webDir, allowOrigin, removePlayer;
    std::optional<uint64_t> generatePlayers;
    int countries = 198;
    uint64_t seed = 1;
    unsigned threads = 0; // HTTP threads; 0: one per core this process may use
    unsigned connectionsPerAddress = 64;
    int64_t maxScore = 10'000'000;
    SqliteSync synchronous = SqliteSync::Full;
    // The social network's Graph endpoint (ending in "/"), which proves social sign-ins; none: refused.
    std::optional<std::string> graphUrl;
    // With --remove-player: keep the id, the name and the social id reserved.
    bool ban = false;
    // Per address: successful sign-ins a minute, new accounts an hour.
    int signInsPerMinute = 120;
    int accountsPerHour = 600;
    bool trustForwardedFor = false;
    // A new best is stored only when its replay re-plays to it.
    bool requireReplays = false;
    // The game's verifier and its assets; none given: the verifier beside this server, with its own assets.
    std::optional<std::string> verifier, verifierAssets;
    bool help = false;
};

// Throws std::invalid_argument with the reason.
Options parseOptions(const std::vector<std::string>& args);
const char* usageText();

} // namespace mh
