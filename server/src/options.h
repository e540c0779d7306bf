/*
 * Declares a settings struct whose member initialisers are the defaults, and the function that
 * makes one from a list of argument strings.
 */
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mh
{

struct Options
{
    std::string host = "127.0.0.1";
    uint16_t port = 8080;
    // An empty optional differs from one holding an empty string, so absence can be tested.
    std::optional<std::string> db, postgres, promo, staticDir, removePlayer;
    std::optional<uint64_t> generatePlayers;
    int countries = 198;
    uint64_t seed = 1;
    unsigned threads = 8;
    int64_t maxScore = 10'000'000;
    bool shared = false;
    unsigned refreshSeconds = 5;
    bool trustForwardedFor = false;
    bool help = false;
};

// Throws std::invalid_argument with the reason.
Options parseOptions(const std::vector<std::string>& args);
const char* usageText();

} // namespace mh
