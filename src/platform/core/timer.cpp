/*
 * Keeps timers in pooled slots and fires the due ones from update(). It first lists them, sorted
 * by due time and then by starting order, and checks each again before its call, because callbacks
 * may cancel or start timers.
 */
#include "platform/core/timer.h"

#include <algorithm>

namespace mh
{

TimerHandle Timers::after(double delay, std::function<void()> fn, int iterations)
{
    uint32_t index = slots_.acquire();
    Slot& s = slots_[index];
    // A timer due at 1000 but fired at 1016 that starts a 1000 ms one makes it due at 2000, not
    // 2016.
    s.due = (firingDue_ ? *firingDue_ : now_) + std::max(0.0, delay);
    s.interval = std::max(0.0, delay);
    s.remaining = iterations;
    s.order = nextOrder_++;
    s.fn = std::move(fn);
    ++running_;
    return {index + 1, s.generation};
}

void Timers::cancel(TimerHandle h)
{
    if (slots_.find(h.index, h.generation))
    {
        slots_.recycle(h.index - 1);
        --running_;
    }
}

void Timers::cancelAll()
{
    for (uint32_t i = 0; i < slots_.size(); ++i)
        if (slots_[i].active)
            slots_.recycle(i);
    running_ = 0;
}

bool Timers::isRunning(TimerHandle h) const
{
    return slots_.find(h.index, h.generation) != nullptr;
}

void Timers::update(double now)
{
    now_ = now;
    struct Due
    {
        double due;
        uint64_t order;
        uint32_t index;
        uint32_t generation;
    };
    // Holds copies, as callbacks can change the slots; timers started by them wait for the next
    // update().
    std::vector<Due> due;
    for (uint32_t i = 0; i < slots_.size(); ++i)
    {
        const Slot& s = slots_[i];
        if (s.active && s.due <= now)
            due.push_back({s.due, s.order, i, s.generation});
    }
    std::sort(due.begin(), due.end(),
              [](const Due& a, const Due& b) { return a.due != b.due ? a.due < b.due : a.order < b.order; });
    for (const Due& d : due)
    {
        Slot& s = slots_[d.index];
        if (!s.active || s.generation != d.generation)
            continue; // cancelled by a timer that fired before it
        std::function<void()> fn;
        const double firedDue = s.due;
        if (s.remaining == 1)
        {
            // On the last firing the slot is given back before the callback, which therefore finds
            // its own timer no longer running.
            fn = std::move(s.fn);
            slots_.recycle(d.index);
            --running_;
        }
        else
        {
            if (s.remaining > 1)
                --s.remaining;
            // Steps from the due time, not from now, so late frames add no drift; an interval of 0
            // steps by 1.
            s.due += s.interval > 0 ? s.interval : 1;
            fn = s.fn;
        }
        if (!fn)
            continue;
        // Restored however the callback leaves, so later timers count from the clock again.
        struct Restore
        {
            const double*& slot;
            ~Restore() { slot = nullptr; }
        } restore{firingDue_};
        firingDue_ = &firedDue;
        fn();
    }
}

} // namespace mh
