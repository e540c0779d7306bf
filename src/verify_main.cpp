// mirrorhop-verify: plays a run's replay again with no window, no sound and no clock, and prints the
// run's total and whose run it was, or why it has none (exit status 1):
//
//   total 4090 after 18781 steps
//   player 20240101000000
//
// and, when the re-play's state differs from one of the replay's checkpoints (another build's arithmetic,
// a changed replay), a line "the state parts from the recorded run's at step N".
//
//   mirrorhop-verify [--assets DIR] [--repeat N] REPLAY-FILE
//
// REPLAY-FILE "-" reads the replay from standard input. The assets are those beside the executable unless
// --assets names others. --repeat plays it N times and prints the steps re-played per second.

#include "game/replay.h"
#include "platform/backends/files/files.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

int main(int argc, char** argv)
{
    std::string assets = mh::defaultResourceDir(argv[0]), file;
    int repeat = 1;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "--assets" && i + 1 < argc)
            assets = argv[++i];
        else if (a == "--repeat" && i + 1 < argc)
            repeat = std::max(1, std::atoi(argv[++i]));
        else
            file = a;
    }
    if (file.empty())
    {
        std::cerr << "usage: mirrorhop-verify [--assets DIR] [--repeat N] REPLAY-FILE\n";
        return 2;
    }
    std::stringstream bytes;
    if (file == "-")
    {
        bytes << std::cin.rdbuf();
    }
    else
    {
        std::ifstream in(file, std::ios::binary);
        bytes << in.rdbuf();
        if (!in)
        {
            std::cerr << "cannot read " << file << "\n";
            return 2;
        }
    }
    mh::ReplayVerdict verdict;
    const auto started = std::chrono::steady_clock::now();
    long long steps = 0;
    for (int i = 0; i < repeat; ++i)
    {
        verdict = mh::verifyReplay(bytes.str(), assets);
        steps += verdict.steps;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Where this build's re-play parted from the recorded run (another build's arithmetic, or a changed
    // replay), whatever the answer.
    auto parts = [&]
    {
        if (verdict.partsAt >= 0)
            std::cout << "the state parts from the recorded run's at step " << verdict.partsAt << "\n";
    };
    if (!verdict.ok)
    {
        std::cout << "refused: " << verdict.why << "\n";
        parts();
        return 1;
    }
    std::cout << "total " << verdict.total << " after " << verdict.steps << " steps\nplayer " << verdict.player
              << "\n";
    parts();
    if (repeat > 1)
        std::printf("%d re-plays, %.0f steps/s, %.3f s each\n", repeat, steps / seconds, seconds / repeat);
    return 0;
}
