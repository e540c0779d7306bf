/*
 * Moves display object properties over time and computes the easing curves they follow. to() fills
 * a pool slot and appends its index to order_; update() reads the start values once the delay is
 * over, writes the eased values into the target, then runs the completions and recycles the dead
 * slots. Cancelling only marks a slot inactive, since update() alone takes indices out of order_.
 * The clock moves only in update(), so a delay counts from the last update.
 */
#include "platform/core/tween.h"

#include <algorithm>
#include <cmath>

namespace mh
{
namespace
{
constexpr float PI = 3.14159265358979f;

float outBounce(float t)
{
    // Four parabolas that touch 1 where they meet: d * d equals n, so the first reaches n / (d *
    // d) = 1 at t = 1 / d, and the next dips to 0.75 at 1.5 / d.
    const float n = 7.5625f, d = 2.75f;
    if (t < 1 / d)
        return n * t * t;
    if (t < 2 / d)
    {
        t -= 1.5f / d;
        return n * t * t + 0.75f;
    }
    if (t < 2.5f / d)
    {
        t -= 2.25f / d;
        return n * t * t + 0.9375f;
    }
    t -= 2.625f / d;
    return n * t * t + 0.984375f;
}

float inOut(float t, float (*in)(float))
{
    return t < 0.5f ? in(2 * t) / 2 : 1 - in(2 - 2 * t) / 2;
}

float inQuad(float t)
{
    return t * t;
}
float inQuart(float t)
{
    return t * t * t * t;
}
float inExpo(float t)
{
    // 2^-10 is about 0.001, not 0, so the start needs its own case.
    return t <= 0 ? 0 : std::pow(2.0f, 10 * t - 10);
}
float inBack(float t)
{
    const float s = 1.70158f;
    // Dips below 0 first, about -0.09 at t = 0.5, so the target briefly moves backwards.
    return t * t * ((s + 1) * t - s);
}
float inElastic(float t)
{
    if (t <= 0 || t >= 1)
        return t <= 0 ? 0 : 1;
    return -std::pow(2.0f, 10 * t - 10) * std::sin((t * 10 - 10.75f) * (2 * PI / 3));
}
float inBounce(float t)
{
    return 1 - outBounce(1 - t);
}
float out(float t, float (*in)(float))
{
    return 1 - in(1 - t);
}
} // namespace

float ease(Easing e, float t)
{
    t = std::clamp(t, 0.0f, 1.0f);
    if (t >= 1)
        return 1;
    switch (e)
    {
    case Easing::Linear:
        return t;
    case Easing::InQuad:
        return inQuad(t);
    case Easing::OutQuad:
        return out(t, inQuad);
    case Easing::InOutQuad:
        return inOut(t, inQuad);
    case Easing::InQuart:
        return inQuart(t);
    case Easing::OutQuart:
        return out(t, inQuart);
    case Easing::InOutQuart:
        return inOut(t, inQuart);
    case Easing::InExpo:
        return inExpo(t);
    case Easing::OutExpo:
        return out(t, inExpo);
    case Easing::InOutExpo:
        return inOut(t, inExpo);
    case Easing::InBack:
        return inBack(t);
    case Easing::OutBack:
        return out(t, inBack);
    case Easing::InOutBack:
        return inOut(t, inBack);
    case Easing::InElastic:
        return inElastic(t);
    case Easing::OutElastic:
        return out(t, inElastic);
    case Easing::InOutElastic:
        return inOut(t, inElastic);
    case Easing::InBounce:
        return inBounce(t);
    case Easing::OutBounce:
        return outBounce(t);
    case Easing::InOutBounce:
        return inOut(t, inBounce);
    }
    return t;
}

TweenHandle Tweens::to(DisplayObject& target, TweenSpec setup)
{
    uint32_t index = slots_.acquire();
    Slot& s = slots_[index];
    s.started = false;
    s.target = target.weak();
    s.setup = std::move(setup);
    s.startTime = now_ + s.setup.delay;
    order_.push_back(index);
    ++running_;
    return {index + 1, s.generation};
}

void Tweens::cancel(TweenHandle h)
{
    // The slot stays in the creation order until update() recycles it.
    if (Slot* s = slots_.find(h.index, h.generation))
    {
        s->active = false;
        // Clearing the setup frees the callback and what it captured; onComplete does not run.
        s->setup = {};
        --running_;
    }
}

void Tweens::cancelAll()
{
    for (uint32_t index : order_)
    {
        Slot& s = slots_[index];
        s.active = false;
        s.setup = {};
    }
    running_ = 0;
}

bool Tweens::isRunning(TweenHandle h) const
{
    return slots_.find(h.index, h.generation) != nullptr;
}

void Tweens::apply(Slot& s, DisplayObject& target, float p)
{
    DisplayObject* o = &target;
    auto lerp = [p](float a, float b) { return a + (b - a) * p; };
    // Each from value dereferenced below is set, because update() fills from under the same
    // conditions on to before the first call.
    const TweenTargets& to = s.setup.to;
    const TweenTargets& from = s.from;
    if (to.x)
        o->x = lerp(*from.x, *to.x);
    if (to.y)
        o->y = lerp(*from.y, *to.y);
    if (to.xScale)
        o->xScale = lerp(*from.xScale, *to.xScale);
    if (to.yScale)
        o->yScale = lerp(*from.yScale, *to.yScale);
    if (to.rotation)
        o->rotation = lerp(*from.rotation, *to.rotation);
    if (to.alpha)
        o->alpha = lerp(*from.alpha, *to.alpha);
    if (to.width)
        o->setWidth(lerp(*from.width, *to.width));
    if (to.height)
        o->setHeight(lerp(*from.height, *to.height));
}

void Tweens::update(double now)
{
    now_ = now;
    // Tweens made by callbacks during this update start with the next one.
    size_t count = order_.size();
    std::vector<uint32_t>& finished = finished_;
    finished.clear();
    for (size_t i = 0; i < count; ++i)
    {
        uint32_t index = order_[i];
        Slot& s = slots_[index];
        if (!s.active)
            continue;
        DisplayObject* o = s.target.get();
        if (!o)
        {
            // The object is gone: the tween ends silently.
            s.active = false;
            s.setup = {};
            --running_;
            continue;
        }
        if (now < s.startTime)
            continue;
        // The start values are read at the first step past the delay, so changes made to the
        // object during the delay count.
        if (!s.started)
        {
            s.started = true;
            const TweenTargets& to = s.setup.to;
            s.from = {};
            if (to.x)
                s.from.x = o->x;
            if (to.y)
                s.from.y = o->y;
            if (to.xScale)
                s.from.xScale = o->xScale;
            if (to.yScale)
                s.from.yScale = o->yScale;
            if (to.rotation)
                s.from.rotation = o->rotation;
            if (to.alpha)
                s.from.alpha = o->alpha;
            if (to.width)
                s.from.width = o->width();
            if (to.height)
                s.from.height = o->height();
        }
        // A start at 1000 with time 500 gives 0.5 at 1250; a time of 0 or less ends on the first
        // step instead of dividing by zero.
        double t = s.setup.time <= 0 ? 1.0 : (now - s.startTime) / s.setup.time;
        if (t >= 1)
        {
            apply(s, *o, 1);
            finished.push_back(index);
        }
        else
        {
            apply(s, *o, ease(s.setup.easing, static_cast<float>(t)));
        }
    }
    // Completions run after every tween of this frame has moved, in creation order.
    for (uint32_t index : finished)
    {
        Slot& s = slots_[index];
        if (!s.active)
            continue; // cancelled by an earlier completion
        // The callback is moved out and the slot closed before the call, so a callback that
        // cancels or starts tweens meets consistent counts.
        auto done = std::move(s.setup.onComplete);
        s.active = false;
        s.setup = {};
        --running_;
        if (done)
            done();
    }
    // Drop inactive slots from the order (keeping it in creation order) and recycle them.
    size_t kept = 0;
    // Indices shift down in place, [3, 5, 7] with 5 dead becoming [3, 7]. Recycling waits until
    // here so that no index stands in order_ twice.
    for (uint32_t index : order_)
    {
        if (slots_[index].active)
            order_[kept++] = index;
        else
            slots_.recycle(index);
    }
    order_.resize(kept);
}

} // namespace mh
