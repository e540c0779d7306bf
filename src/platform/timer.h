#pragma once
// Timers of the engine clock: one-shot or repeating, cancellable, fired from update() between frames.

#include "platform/slot_pool.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace mh
{

/// A running timer; {} names none. Cancelling a finished or stale one does nothing.
struct TimerHandle
{
    uint32_t index = 0; // slot + 1; 0 is none
    uint32_t generation = 0;
};

class Timers
{
public:
    /// Calls fn after delay ms, iterations times (0: for ever), every delay ms.
    TimerHandle after(double delay, std::function<void()> fn, int iterations = 1);
    void cancel(TimerHandle handle);
    void cancelAll();
    bool isRunning(TimerHandle handle) const;
    /// Fires every timer due by now (ms), each at most once per call, earliest due first.
    void update(double now);
    double now() const { return now_; }
    size_t running() const { return running_; }

private:
    struct Slot
    {
        uint32_t generation = 0;
        bool active = false;
        double due = 0;
        double interval = 0;
        int remaining = 0; // 0: for ever
        uint64_t order = 0;
        std::function<void()> fn;
    };
    SlotPool<Slot> slots_;
    uint64_t nextOrder_ = 0;
    size_t running_ = 0;
    double now_ = 0;
};

} // namespace mh
