#include "app/step_stats.h"

#include <algorithm>
#include <cmath>

namespace mh
{
namespace
{
template <class T> double quantile(std::vector<T>& v, double q)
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
} // namespace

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
        engine.render(false);
    double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    second_.push_back(us);
    all_.push_back(static_cast<float>(us));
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
    out_ << j.dump() << "\n";
    second_.clear();
}

void StepStats::finish()
{
    nlohmann::ordered_json j;
    j["summary"] = true;
    j["steps"] = all_.size();
    j["stepMedianUs"] = tenth(quantile(all_, 0.5));
    j["stepP99Us"] = tenth(quantile(all_, 0.99));
    j["stepP999Us"] = tenth(quantile(all_, 0.999));
    j["stepMaxUs"] = tenth(quantile(all_, 1.0));
    out_ << j.dump() << "\n";
}

} // namespace mh
