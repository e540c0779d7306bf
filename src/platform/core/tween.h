#pragma once
// Tweens: a display object's properties move from their values when the tween starts (after its delay)
// to the targets over a time, through an easing of the normalised time t in 0..1. Times are ms of the
// engine clock. Completion callbacks run from update(), after the final values are set.

#include "platform/core/display.h"
#include "platform/core/slot_pool.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace mh
{

enum class Easing
{
    Linear,
    InQuad,
    OutQuad,
    InOutQuad,
    InQuart,
    OutQuart,
    InOutQuart,
    InExpo,
    OutExpo,
    InOutExpo,
    InBack,
    OutBack,
    InOutBack,
    InElastic,
    OutElastic,
    InOutElastic,
    InBounce,
    OutBounce,
    InOutBounce
};

/// The eased progress for a normalised time t in 0..1 (0 at 0 and 1 at 1).
float ease(Easing easing, float t);

/// The properties a tween may move; unset ones are left alone.
struct TweenTargets
{
    std::optional<float> x, y, xScale, yScale, width, height, rotation, alpha;
};

struct TweenSpec
{
    TweenTargets to;
    double time = 500; ///< ms
    double delay = 0;  ///< ms before the tween starts
    Easing easing = Easing::Linear;
    std::function<void()> onComplete;
};

/// A running tween; {} names none. Cancelling a finished or stale one does nothing.
struct TweenHandle
{
    uint32_t index = 0; // slot + 1; 0 is none
    uint32_t generation = 0;
};

class Tweens
{
public:
    /// Starts a tween now (the time of the last update).
    TweenHandle to(DisplayObject& target, TweenSpec setup);
    void cancel(TweenHandle handle);
    void cancelAll();
    bool isRunning(TweenHandle handle) const;
    /// Advances every tween to the time now (ms); runs completions in the order the tweens were made.
    void update(double now);
    double now() const { return now_; }
    size_t running() const { return running_; }

private:
    struct Slot
    {
        uint32_t generation = 0;
        bool active = false;
        bool started = false;
        WeakRef<DisplayObject> target;
        TweenSpec setup;
        double startTime = 0;
        TweenTargets from;
    };
    void apply(Slot& slot, DisplayObject& target, float progress); // the target resolved once a step
    SlotPool<Slot> slots_;
    std::vector<uint32_t> order_; // slot indices in creation order, recycled by update()
    std::vector<uint32_t> finished_;
    size_t running_ = 0;
    double now_ = 0;
};

} // namespace mh
