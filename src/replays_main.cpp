// mirrorhop-replays: records runs played by the autoplay bot and plays recorded runs again, so that runs
// recorded by one build (the desktop game, the browser's) can be checked on another. Built natively and,
// from the same sources, for the browser's WebAssembly (run by node).
//
//   mirrorhop-replays record [--assets DIR] [--trace] OUT-DIR FIRST-SEED COUNT
//       plays COUNT runs (game seeds FIRST-SEED...), each with a bot that misses a row it would jump
//       at a rate of its seed's own, so that runs are short and long; writes OUT-DIR/run-SEED.mhr and
//       one line per run into OUT-DIR/runs.txt: file, total, steps. --trace writes the state hash of
//       every step beside each run (run-SEED.trace).
//   mirrorhop-replays verify [--assets DIR] DIR
//       plays every run of DIR/runs.txt again; a run agrees when it re-plays to its total at its step
//       with the recorded state at every checkpoint of its replay. With the recording's traces it names
//       the first step where a run's state parts, whatever its total.
//       Exit status 0 only when every run agrees.
//   mirrorhop-replays floats
//       prints a hash of the float functions' answers over a fixed set of inputs per function.

#include "game/replay.h"
#include "game/scenes.h"
#include "platform/floats/portable_math.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t)
{
    return std::chrono::duration<double>(Clock::now() - t).count();
}

bool writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return static_cast<bool>(out);
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string traceBytes(const std::vector<uint32_t>& trace)
{
    std::string out(trace.size() * 4, '\0');
    for (size_t i = 0; i < trace.size(); ++i)
        for (int b = 0; b < 4; ++b)
            out[i * 4 + b] = static_cast<char>((trace[i] >> (8 * b)) & 0xFF);
    return out;
}

std::vector<uint32_t> traceFromBytes(const std::string& bytes)
{
    std::vector<uint32_t> trace(bytes.size() / 4);
    for (size_t i = 0; i < trace.size(); ++i)
        for (int b = 0; b < 4; ++b)
            trace[i] |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[i * 4 + b])) << (8 * b);
    return trace;
}

/// The bot's style for a seed: it misses one row in 2..7 that it would jump, from the first step on.
mh::AutoplayStyle styleFor(uint64_t seed)
{
    mh::AutoplayStyle style;
    style.lapseOneIn = 2 + static_cast<int>((seed * 2654435761u >> 7) % 6);
    style.carefulMs = 0;
    style.diceSeed = static_cast<uint32_t>(seed * 40503u + 17);
    return style;
}

int record(const std::string& assets, bool trace, const std::string& out, uint64_t first, int count)
{
    std::ofstream list(out + "/runs.txt");
    if (!list)
    {
        std::cerr << "cannot write " << out << "/runs.txt\n";
        return 2;
    }
    const auto started = Clock::now();
    long long steps = 0;
    for (int i = 0; i < count; ++i)
    {
        const uint64_t seed = first + static_cast<uint64_t>(i);
        std::vector<uint32_t> hashes;
        const mh::RecordedRun run = mh::recordRun(seed, styleFor(seed), assets, trace ? &hashes : nullptr);
        if (!run.ok)
        {
            std::cerr << "seed " << seed << ": " << run.why << "\n";
            return 1;
        }
        const std::string name = "run-" + std::to_string(seed);
        if (!writeFile(out + "/" + name + ".mhr", run.replay) ||
            (trace && !writeFile(out + "/" + name + ".trace", traceBytes(hashes))))
        {
            std::cerr << "cannot write into " << out << "\n";
            return 2;
        }
        list << name << ".mhr " << run.total << " " << run.steps << "\n";
        steps += run.steps;
    }
    std::printf("recorded %d runs, %lld steps in %.1f s\n", count, steps, secondsSince(started));
    return 0;
}

int verify(const std::string& assets, const std::string& dir)
{
    std::ifstream list(dir + "/runs.txt");
    if (!list)
    {
        std::cerr << "cannot read " << dir << "/runs.txt\n";
        return 2;
    }
    const auto started = Clock::now();
    int runs = 0, agree = 0, traced = 0, alike = 0;
    long long steps = 0;
    std::string file;
    long long total = 0, recordedSteps = 0;
    while (list >> file >> total >> recordedSteps)
    {
        ++runs;
        const std::string base = dir + "/" + file.substr(0, file.size() - 4);
        const std::string recordedTrace = readFile(base + ".trace");
        std::vector<uint32_t> hashes;
        const mh::ReplayVerdict verdict = mh::verifyReplay(readFile(dir + "/" + file), assets, {},
                                                           recordedTrace.empty() ? nullptr : &hashes);
        steps += verdict.steps;
        // Its total at its step, and its state at every checkpoint the recorded one.
        const bool agrees = verdict.ok && verdict.total == total && verdict.partsAt < 0;
        agree += agrees;
        // With the recording's trace: the first step whose state differs (none when every step is alike).
        std::string parts;
        if (!recordedTrace.empty())
        {
            ++traced;
            const std::vector<uint32_t> theirs = traceFromBytes(recordedTrace);
            size_t at = 0;
            while (at < hashes.size() && at < theirs.size() && hashes[at] == theirs[at])
                ++at;
            if (at == theirs.size() && hashes.size() == theirs.size())
                ++alike;
            else
                parts = "state parts at step " + std::to_string(at) + " of " + std::to_string(theirs.size());
        }
        else if (verdict.partsAt >= 0)
            parts = "state parts by step " + std::to_string(verdict.partsAt);
        if (agrees && parts.empty())
            continue;
        std::cout << file << ": " << (verdict.ok ? "total " + std::to_string(verdict.total) : verdict.why)
                  << ", recorded " << total << (parts.empty() ? "" : "; " + parts) << "\n";
    }
    if (traced)
        std::printf("%d of %d runs step alike to the last bit\n", alike, traced);
    std::printf("%d of %d runs agree (%lld steps re-played in %.1f s)\n", agree, runs, steps,
                secondsSince(started));
    return runs > 0 && agree == runs ? 0 : 1;
}

/// FNV-1a over the answers' bits.
struct Hash
{
    uint32_t h = 2166136261u;
    void add(float f)
    {
        uint32_t u;
        std::memcpy(&u, &f, sizeof u);
        // Every NaN counts as one: their bits are the machine's.
        if (f != f)
            u = 0x7FC00000u;
        for (int i = 0; i < 4; ++i)
            h = (h ^ ((u >> (8 * i)) & 0xFF)) * 16777619u;
    }
};

/// Inputs spread over every size a float has, both signs, from a small generator of its own.
float input(uint32_t& s, float scale)
{
    s = s * 1664525u + 1013904223u;
    const float unit = static_cast<float>(s >> 8) * (1.0f / 16777216.0f); // [0, 1)
    s = s * 1664525u + 1013904223u;
    const int e = static_cast<int>(s >> 24) % 64 - 40; // 2^-40 .. 2^23
    return (s & 0x100 ? -1 : 1) * std::ldexp(unit, e) * scale;
}

int floats()
{
    constexpr int N = 1000000;
    const struct
    {
        const char* name;
        float (*fn)(float, float);
        float scale;
    } table[] = {
        {"sinf", [](float x, float) { return mh::portable::sinf(x); }, 1},
        {"cosf", [](float x, float) { return mh::portable::cosf(x); }, 1},
        {"sincosf",
         [](float x, float)
         {
             float s, c;
             mh::portable::sincosf(x, &s, &c);
             return s - c;
         },
         1},
        {"atan2f", [](float x, float y) { return mh::portable::atan2f(y, x); }, 1},
        {"powf", [](float x, float y) { return mh::portable::powf(std::fabs(x) * 1e-6f, y * 1e-6f); }, 1},
        {"exp2f", [](float x, float) { return mh::portable::exp2f(x * 1e-5f); }, 1},
        {"expf", [](float x, float) { return mh::portable::expf(x * 1e-5f); }, 1},
        {"logf", [](float x, float) { return mh::portable::logf(std::fabs(x)); }, 1},
    };
    for (const auto& f : table)
    {
        uint32_t s = 12345;
        Hash h;
        for (int i = 0; i < N; ++i)
        {
            const float x = input(s, f.scale), y = input(s, f.scale);
            h.add(f.fn(x, y));
        }
        std::printf("%s %08x\n", f.name, h.h);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
#ifdef __EMSCRIPTEN__
    // The browser's SDL has no offscreen display: its dummy one draws nowhere too.
    setenv("SDL_VIDEODRIVER", "dummy", 0);
#endif
    std::string assets = "assets";
    bool trace = false;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "--assets" && i + 1 < argc)
            assets = argv[++i];
        else if (a == "--trace")
            trace = true;
        else
            args.push_back(a);
    }
    if (args.size() == 4 && args[0] == "record")
        return record(assets, trace, args[1], std::strtoull(args[2].c_str(), nullptr, 10),
                      std::atoi(args[3].c_str()));
    if (args.size() == 2 && args[0] == "verify")
        return verify(assets, args[1]);
    if (args.size() == 1 && args[0] == "floats")
        return floats();
    std::cerr << "usage: mirrorhop-replays record [--assets DIR] [--trace] OUT-DIR FIRST-SEED COUNT\n"
                 "       mirrorhop-replays verify [--assets DIR] DIR\n"
                 "       mirrorhop-replays floats\n";
    return 2;
}
