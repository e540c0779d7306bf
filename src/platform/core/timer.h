#pragma once
// Timers of the engine clock: one-shot or repeating, cancellable, fired from update() between frames.
// A timer started from a firing timer's callback counts its delay from that timer's due time, not from
// the frame it fired in, so a chain of 1000 ms ticks keeps exact time at any frame rate.

#include "platform/core/slot_pool.h"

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
    /// Calls fn after delay ms, iterations times (0: for ever), every delay ms. Inside a timer's callback
    /// the delay counts from that timer's due time.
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
    const double* firingDue_ = nullptr; // the due time of the timer whose callback runs, if any
};

} // namespace mh
