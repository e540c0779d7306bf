/*
 * Times each frame of the game and turns the costs into JSON lines. StepStats::frame runs the
 * engine and puts the cost both into this second's vectors, which writeSecond sorts, reports and
 * empties, and into histograms that live for the whole run and feed finish. The output must be
 * opened before the first frame, and finish belongs after the last one.
 */
#include "app/step_stats.h"

#include <algorithm>
#include <cmath>

namespace mh
{
namespace
{
// Bucket 0 takes costs up to 0.1 µs; bucket i covers 0.1·1.01^(i-1) to 0.1·1.01^i, so the last
// one, 1899, ends near 16 s.
constexpr double kLowestUs = 0.1, kGrowth = 1.01;

// Sorts the caller's vector in place, so its frame order is lost. The index is cut down, not
// rounded: of 60 samples, q 0.99 gives 58.41 and picks element 58, the second largest.
double quantile(std::vector<double>& v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1))];
}

double tenth(double v)
{
    return std::round(v * 10) / 10;
}

double micros(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to)
{
    return std::chrono::duration<double, std::micro>(to - from).count();
}
} // namespace

void CostHistogram::add(double us)
{
    // The first test also keeps zero away from the logarithm. A cost of 1 µs gives 231.4, so
    // bucket 232, whose upper edge is about 1.006 µs.
    size_t i = us <= kLowestUs ? 0 : static_cast<size_t>(std::log(us / kLowestUs) / std::log(kGrowth)) + 1;
    ++buckets_[std::min(i, kBuckets - 1)];
    ++count_;
    max_ = std::max(max_, us);
}

double CostHistogram::quantile(double q) const
{
    if (count_ == 0)
        return 0;
    // The same rank as the sorted samples' element q·(n-1).
    uint64_t rank = static_cast<uint64_t>(q * static_cast<double>(count_ - 1));
    uint64_t seen = 0;
    for (size_t i = 0; i < kBuckets; ++i)
    {
        seen += buckets_[i];
        // The rank counts from 0, hence the strict comparison. Capping at max_ keeps a bucket's
        // edge from exceeding the largest real sample: a lone 1 µs cost reports 1, not 1.006.
        if (seen > rank)
            return std::min(max_, i == 0 ? kLowestUs : kLowestUs * std::pow(kGrowth, static_cast<double>(i)));
    }
    return max_;
}

bool StepStats::open(const std::string& path)
{
    out_.open(path);
    return out_.is_open();
}

void StepStats::frame(bool render)
{
    Engine& engine = app_.engine;
    auto t0 = std::chrono::steady_clock::now();
    engine.step();
    if (render)
    {
        auto t1 = std::chrono::steady_clock::now();
        engine.render(false);
        double drawUs = micros(t1, std::chrono::steady_clock::now());
        // The name is read after the step, so a frame whose step switches scenes counts for the
        // new one.
        drawn_[engine.scenes().currentName()].add(drawUs);
        secondDrawn_.push_back(drawUs);
    }
    double us = micros(t0, std::chrono::steady_clock::now());
    second_.push_back(us);
    all_.add(us);
    // A change of scene's own steps: where it starts (the new scene is made and entered) and where it
    // ends (the old one goes), and any step on which the current scene's name changes.
    const bool changing = engine.scenes().isTransitioning();
    const std::string& scene = engine.scenes().currentName();
    if (changing != wasChanging_ || scene != lastScene_)
        secondChanges_.push_back(us);
    wasChanging_ = changing;
    lastScene_ = scene;
    // The tolerance accepts a clock that rounding left just short of the second. Advancing the
    // mark by 1000 instead of restarting from now() keeps the seconds from drifting.
    if (engine.now() >= nextSecond_ - 1e-6)
    {
        writeSecond();
        nextSecond_ += 1000;
    }
}

void StepStats::writeSecond()
{
    Engine& engine = app_.engine;
    long rssKb = 0;
    if (std::ifstream statm("/proc/self/statm"); statm)
    {
        long pages = 0, resident = 0;
        statm >> pages >> resident;
        // Counts a page as 4 KB; where /proc/self/statm cannot be opened, the value stays 0.
        rssKb = resident * 4;
    }
    nlohmann::ordered_json j;
    j["t"] = static_cast<long long>(engine.now());
    j["scene"] = engine.scenes().currentName();
    j["objects"] = engine.stage().countObjects();
    j["timers"] = engine.timers().running();
    j["tweens"] = engine.tweens().running();
    j["bodies"] = engine.physics().bodyCount();
    j["timerStash"] = app_.timerStash.size();
    j["transitionStash"] = app_.transitionStash.size();
    j["rssKb"] = rssKb;
    j["steps"] = second_.size();
    j["stepMedianUs"] = tenth(quantile(second_, 0.5));
    j["stepP99Us"] = tenth(quantile(second_, 0.99));
    j["stepMaxUs"] = tenth(quantile(second_, 1.0));
    // Without drawing these keys are absent, so a reader of the lines must not expect them.
    if (!secondDrawn_.empty())
    {
        j["drawMedianUs"] = tenth(quantile(secondDrawn_, 0.5));
        j["drawMaxUs"] = tenth(quantile(secondDrawn_, 1.0));
    }
    if (!secondChanges_.empty())
        j["changeStepMaxUs"] = tenth(quantile(secondChanges_, 1.0));
    out_ << j.dump() << "\n";
    second_.clear();
    secondDrawn_.clear();
    secondChanges_.clear();
}

// Frames since the last full second get no line of their own and appear only in this summary.
void StepStats::finish()
{
    nlohmann::ordered_json j;
    j["summary"] = true;
    j["steps"] = all_.count();
    j["stepMedianUs"] = tenth(all_.quantile(0.5));
    j["stepP99Us"] = tenth(all_.quantile(0.99));
    j["stepP999Us"] = tenth(all_.quantile(0.999));
    j["stepMaxUs"] = tenth(all_.max());
    if (!drawn_.empty())
    {
        nlohmann::ordered_json scenes = nlohmann::ordered_json::object();
        for (const auto& [scene, h] : drawn_)
            scenes[scene] = {{"frames", h.count()},
                             {"medianUs", tenth(h.quantile(0.5))},
                             {"p99Us", tenth(h.quantile(0.99))},
                             {"maxUs", tenth(h.max())}};
        j["drawnFrames"] = std::move(scenes);
    }
    out_ << j.dump() << "\n";
}

} // namespace mh
