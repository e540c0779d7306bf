#pragma once
// The game's command line.

#include <cstdint>
#include <string>
#include <vector>

namespace mh
{

struct CommandLine
{
    bool headless = false;
    int width = 1080, height = 1920;
    bool sizeGiven = false;
    bool seedGiven = false;
    uint64_t seed = 1;
    std::string script, trace, shots, dataDir, config;
    std::string facebook; ///< a JSON file of the social SDK's scripted answers (see platform/facebook.h)
    int fps = 60;
    double until = -1; ///< ms; -1: until the script's last command
    bool offline = false;
    std::string device = "android";
    bool autoplay = false;
    std::string stats;         ///< headless only: per-second engine counters and step costs as JSON lines
    bool renderFrames = false; ///< headless only: draw every frame (benchmarks), not only shots
    bool help = false;
};

/// Parses the arguments (without the program name). False with a reason for a bad option.
bool parseCommandLine(const std::vector<std::string>& args, CommandLine& out, std::string& error);
/// The usage text.
const char* usageText();

} // namespace mh
