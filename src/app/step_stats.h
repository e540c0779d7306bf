#pragma once
// Measuring the headless game for benchmarks: once a virtual second, the engine's counters (objects,
// timers, tweens, bodies, the scene's stashes, resident memory) and what that second's frames cost,
// as JSON lines; a summary line at the end. The whole run's costs are kept as histograms, so the
// measuring itself takes the same memory after six hours as after one minute.

#include "app/app.h"

#include <array>
#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace mh
{

/// Costs in µs counted in buckets 1 % wide (0.1 µs to beyond 10 s): quantiles within 1 %.
class CostHistogram
{
public:
    void add(double us);
    /// The cost below which the fraction q of the samples lie (the bucket's upper edge); 0 when empty.
    double quantile(double q) const;
    double max() const { return max_; }
    uint64_t count() const { return count_; }

private:
    static constexpr size_t kBuckets = 1900;
    std::array<uint32_t, kBuckets> buckets_{};
    uint64_t count_ = 0;
    double max_ = 0;
};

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
    /// Writes the summary line (median, p99, p99.9 and the worst frame of the whole run, and with
    /// drawing, each scene's drawing cost alone: median, p99 and worst).
    void finish();

private:
    void writeSecond();
    App& app_;
    std::ofstream out_;
    std::vector<double> second_, secondDrawn_; // this second's frames: whole, and drawing alone
    std::vector<double> secondChanges_;        // this second's steps that start or end a change of scene
    bool wasChanging_ = false;
    std::string lastScene_;
    CostHistogram all_;
    std::map<std::string, CostHistogram> drawn_; // by scene
    double nextSecond_ = 1000;
};

} // namespace mh
