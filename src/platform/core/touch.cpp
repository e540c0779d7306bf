#include "platform/core/touch.h"

#include <algorithm>
#include <cmath>

namespace mh
{

bool TouchDispatcher::contains(const DisplayObject& o, float x, float y)
{
    Bounds b = o.localBounds();
    if (b.empty())
        return false;
    Point local = o.worldTransform().inverse().apply({x, y});
    return b.contains(local);
}

// Appends listeners under the point in top-most-first order; any tells whether something in this
// subtree lies under the point (a group is hit when one of its children is).
// The parent's world transform comes down the tree, so each object's is one product. A picture is
// tested only when it or a group holding it listens: nothing else needs to know whether it was hit.
void TouchDispatcher::collect(DisplayObject& o, const Affine& parentWorld, const Point* inParent,
                              bool listenerAbove, float x, float y, std::vector<DisplayObject*>& out,
                              bool& any) const
{
    if (!o.isVisible || (o.alpha <= 0 && !o.isHitTestable))
        return;
    if (blocked_ && &o == blocked_)
        return;
    bool listening = listenerAbove || static_cast<bool>(o.touch);
    bool hit = false;
    if (o.type() == ObjectType::Group)
    {
        Affine world = parentWorld * o.localTransform();
        auto& g = static_cast<Group&>(o);
        // Children clipped away (rows scrolled out of a list) take no touches where they are not drawn.
        if (g.clipChildren && !g.clip.contains(world.inverse().apply({x, y})))
            return;
        // The point in the group's frame, worked out once for all its children's quick misses.
        Point inGroup = world.inverse().apply({x, y});
        if (listening)
        {
            // A listening group is hit when any of its children is: every child is looked at.
            const auto& children = g.children();
            for (size_t i = children.size(); i-- > 0;)
            {
                bool childHit = false;
                collect(*children[i], world, &inGroup, true, x, y, out, childHit);
                hit = hit || childHit;
            }
        }
        else
        {
            // Without a listener on the group or above it, only the children that hold one matter,
            // top-most first.
            const auto& holders = g.listeningChildren();
            for (size_t i = holders.size(); i-- > 0;)
            {
                bool childHit = false;
                collect(*holders[i], world, &inGroup, false, x, y, out, childHit);
                hit = hit || childHit;
            }
        }
    }
    else if (listening)
    {
        // A quick miss first: the content lies within its size (scaled) of its position, however it
        // is turned or anchored, so a point farther off needs no transform.
        if (o.type() != ObjectType::Line && inParent)
        {
            float spread = std::max({1.0f, std::fabs(o.anchorX), std::fabs(1 - o.anchorX),
                                     std::fabs(o.anchorY), std::fabs(1 - o.anchorY)});
            float reach = (std::fabs(o.width() * o.xScale) + std::fabs(o.height() * o.yScale)) * spread + 1;
            float dx = inParent->x - o.x, dy = inParent->y - o.y;
            if (dx * dx + dy * dy > reach * reach)
            {
                return;
            }
        }
        Bounds b = o.localBounds();
        hit = !b.empty() && b.contains((parentWorld * o.localTransform()).inverse().apply({x, y}));
    }
    if (hit && o.touch)
        out.push_back(&o);
    any = any || hit;
}

std::vector<DisplayObject*> TouchDispatcher::hitTest(float x, float y) const
{
    std::vector<DisplayObject*> out;
    bool any = false;
    Affine parent;
    if (root_.parent())
        parent = root_.parent()->worldTransform();
    collect(root_, parent, nullptr, false, x, y, out, any);
    return out;
}

DisplayObject* TouchDispatcher::focus(int finger) const
{
    auto it = fingers_.find(finger);
    return it == fingers_.end() ? nullptr : it->second.focus.get();
}

void TouchDispatcher::setFocus(int finger, DisplayObject* object)
{
    Finger& f = fingers_[finger];
    DisplayObject* old = f.focus.get();
    f.focus = object ? object->weak() : WeakRef<DisplayObject>();
    if (old && old != object && old->touch)
    {
        TouchEvent e;
        e.id = finger;
        e.phase = TouchEvent::Phase::Cancelled;
        e.xStart = f.xStart;
        e.yStart = f.yStart;
        e.x = f.xStart;
        e.y = f.yStart;
        e.target = old;
        TouchListener l = old->touch;
        l(e);
    }
}

bool TouchDispatcher::dispatch(int finger, TouchEvent::Phase phase, float x, float y)
{
    Finger& f = fingers_[finger];
    if (phase == TouchEvent::Phase::Began)
    {
        f.xStart = x;
        f.yStart = y;
        f.focus = {};
    }
    TouchEvent e;
    e.id = finger;
    e.phase = phase;
    e.x = x;
    e.y = y;
    e.xStart = f.xStart;
    e.yStart = f.yStart;
    bool consumed = false;
    bool lifting = phase == TouchEvent::Phase::Ended || phase == TouchEvent::Phase::Cancelled;

    if (DisplayObject* owner = f.focus.get())
    {
        e.target = owner;
        if (owner->touch)
        {
            TouchListener l = owner->touch; // the listener may destroy its own object
            l(e);
        }
        consumed = true;
    }
    else
    {
        std::vector<WeakRef<DisplayObject>> targets;
        for (DisplayObject* o : hitTest(x, y))
            targets.push_back(o->weak());
        for (auto& ref : targets)
        {
            DisplayObject* o = ref.get();
            if (!o || !o->touch)
                continue;
            e.target = o;
            TouchListener l = o->touch;
            if (l(e))
            {
                consumed = true;
                break;
            }
            // A listener that took the focus owns the rest of this finger's touch.
            if (fingers_[finger].focus)
            {
                consumed = true;
                break;
            }
        }
    }
    if (lifting)
        fingers_.erase(finger);
    return consumed;
}

} // namespace mh
