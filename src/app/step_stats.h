#pragma once
// Measuring the headless game for benchmarks: once a virtual second, the engine's counters (objects,
// timers, tweens, bodies, the scene's stashes, resident memory) and what that second's frames cost,
// as JSON lines; a summary line at the end.

#include "app/app.h"

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

namespace mh
{

class StepStats
{
public:
    explicit StepStats(App& app)
        : app_(app)
    {
    }
    /// Opens the output file; false when it cannot be written.
    bool open(const std::string& path);
    bool isOpen() const { return out_.is_open(); }
    /// Runs one frame (a logic step, and a render when render is true), timing it.
    void frame(bool render);
    /// Writes the summary line (median, p99, p99.9 and the worst frame of the whole run).
    void finish();

private:
    void writeSecond();
    App& app_;
    std::ofstream out_;
    std::vector<double> second_;
    std::vector<float> all_;
    double nextSecond_ = 1000;
};

} // namespace mh
