#include "platform/engine/scroll_view.h"

#include "platform/engine/engine.h"

#include <algorithm>
#include <cmath>

namespace mh
{
namespace
{
constexpr double kFrameMs = 1000.0 / 60;
constexpr float kStopSpeed = 0.01f; // units per ms below which a glide ends
} // namespace

ScrollView::ScrollView(Engine& engine, float left, float top, float width, float height)
    : engine_(engine)
    , viewWidth_(width)
    , viewHeight_(height)
{
    x = left;
    y = top;
    clipChildren = true;
    clip.add({0, 0});
    clip.add({width, height});
    auto background = std::make_unique<Rect>(width, height);
    anchor::TopLeft(*background);
    background->alpha = 0;
    background->isHitTestable = true;
    background_ = &insert(std::move(background));
    content_ = &insert(std::make_unique<Group>());
    touch = [this](const TouchEvent& e) { return onTouch(e); };
    engine_.addUpdater(weak(), [this](double now) { update(now); });
    engine_.addWheelListener(weak(), [this](float notches) { return scrollByWheel(notches); });
}

ScrollView::~ScrollView()
{
    engine_.tweens().cancel(scrollTween_);
}

Bounds ScrollView::localBounds() const
{
    return clip;
}

float ScrollView::minScrollY() const
{
    Bounds b = content_->localBounds();
    float bottom = b.empty() ? 0 : std::max(b.yMax, 0.0f);
    return std::min(0.0f, viewHeight_ - bottom);
}

Point ScrollView::toLocal(float px, float py) const
{
    return worldTransform().inverse().apply({px, py});
}

bool ScrollView::moveContentTo(float to)
{
    float clamped = std::clamp(to, minScrollY(), 0.0f);
    content_->y = clamped;
    return clamped == to;
}

void ScrollView::stop()
{
    engine_.tweens().cancel(scrollTween_);
    scrollTween_ = {};
    velocity_ = 0;
}

bool ScrollView::scrollByWheel(float notches)
{
    if (dragging_)
        return true;
    stop();
    float before = content_->y;
    moveContentTo(before + notches * wheelStep);
    return content_->y != before;
}

void ScrollView::scrollToPosition(float to, double ms)
{
    stop();
    to = std::clamp(to, minScrollY(), 0.0f);
    if (ms <= 0)
    {
        content_->y = to;
        return;
    }
    TweenSpec setup;
    setup.to.y = to;
    setup.time = ms;
    setup.easing = Easing::OutQuad;
    scrollTween_ = engine_.tweens().to(*content_, setup);
}

void ScrollView::beginDrag(int finger, float localY)
{
    stop();
    dragging_ = true;
    finger_ = finger;
    dragY_ = localY;
    sampleY_ = content_->y;
}

void ScrollView::takeFocus(const TouchEvent& e)
{
    TouchDispatcher& touches = engine_.touches();
    // The child owns the finger first, so that handing it over cancels the child's touch.
    if (e.target && e.target != this && touches.focus(e.id) != e.target)
        touches.setFocus(e.id, e.target);
    touches.setFocus(e.id, this);
    // The content follows the finger from where it went down: the touched row stays under it.
    beginDrag(e.id, toLocal(e.xStart, e.yStart).y);
    float localY = toLocal(e.x, e.y).y;
    moveContentTo(content_->y + localY - dragY_);
    dragY_ = localY;
}

bool ScrollView::handOverIfDragged(const TouchEvent& e)
{
    if (e.phase != TouchEvent::Phase::Moved || std::fabs(e.y - e.yStart) <= kDragThreshold)
        return false;
    takeFocus(e);
    return true;
}

bool ScrollView::onTouch(const TouchEvent& e)
{
    switch (e.phase)
    {
    case TouchEvent::Phase::Began:
    {
        // Content beyond the view is clipped away: only touches on the view itself scroll.
        Point local = toLocal(e.x, e.y);
        if (!clip.contains(local))
            return false;
        engine_.touches().setFocus(e.id, this);
        beginDrag(e.id, local.y);
        return true;
    }
    case TouchEvent::Phase::Moved:
        if (dragging_ && e.id == finger_)
        {
            float localY = toLocal(e.x, e.y).y;
            moveContentTo(content_->y + localY - dragY_);
            dragY_ = localY;
        }
        else if (!dragging_ && clip.contains(toLocal(e.xStart, e.yStart)))
        {
            // A finger that went down on a row which kept it without the focus, now dragging here.
            handOverIfDragged(e);
        }
        return true;
    case TouchEvent::Phase::Ended:
        if (dragging_ && e.id == finger_)
        {
            // Movement since the last step counts towards the release speed.
            if (content_->y != sampleY_)
                velocity_ = 0.5f * velocity_ + 0.5f * static_cast<float>((content_->y - sampleY_) / kFrameMs);
            dragging_ = false;
            finger_ = -1;
        }
        return true;
    case TouchEvent::Phase::Cancelled:
        if (e.id == finger_)
        {
            dragging_ = false;
            finger_ = -1;
            velocity_ = 0;
        }
        return true;
    }
    return true;
}

void ScrollView::update(double now)
{
    double dt = lastUpdate_ < 0 ? 0 : now - lastUpdate_;
    lastUpdate_ = now;
    if (dragging_)
    {
        // The release speed: the content's recent movement, smoothed over the last steps.
        if (dt > 0)
            velocity_ = 0.5f * velocity_ + 0.5f * static_cast<float>((content_->y - sampleY_) / dt);
        sampleY_ = content_->y;
        return;
    }
    if (engine_.tweens().isRunning(scrollTween_))
        return;
    if (velocity_ == 0 || dt <= 0)
    {
        // Content that shrank or was moved past an end comes back within the ends.
        moveContentTo(content_->y);
        return;
    }
    bool free = moveContentTo(content_->y + velocity_ * static_cast<float>(dt));
    velocity_ *= std::pow(friction, static_cast<float>(dt / kFrameMs));
    if (!free || std::fabs(velocity_) < kStopSpeed)
        velocity_ = 0;
}

} // namespace mh
