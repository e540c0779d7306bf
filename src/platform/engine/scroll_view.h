#pragma once
// A vertical scroll view: a clipped window onto a content group that the finger drags up and down.
// Released, the content glides on and slows by a friction factor every 1/60 s; it never passes
// the ends (its top stays at or above the view's top, its bottom at or below the view's bottom, and
// content shorter than the view stays at the top).
//
// The mouse wheel moves the content by wheelStep units a notch, at once, within the same ends.
//
// Rows in the content may take touches themselves; a row hands a finger that turns into a drag to
// the view with takeFocus() (handOverIfDragged() applies the game's 10-unit rule), which cancels the
// row's touch and lets the view scroll with the rest of that finger.

#include "platform/core/display.h"
#include "platform/core/tween.h"

namespace mh
{

class Engine;

class ScrollView : public Group
{
public:
    /// A view at (left, top) of width × height canvas units; it registers its time updates with the engine.
    ScrollView(Engine& engine, float left, float top, float width, float height);
    ~ScrollView() override;

    /// The group the scrolled children go into; its y is the scroll position.
    Group& content() { return *content_; }
    /// The transparent rectangle behind the content that takes touches on the whole view.
    Rect& background() { return *background_; }

    /// The view's rectangle in its own frame, whatever the content holds.
    Bounds localBounds() const override;

    /// The content's y: 0 at the top, negative when scrolled down.
    float scrollY() const { return content_->y; }
    /// The lowest content y allowed (0 when the content fits the view).
    float minScrollY() const;
    /// Moves the content's y to y (kept within the ends) over ms; ms ≤ 0 moves it at once.
    void scrollToPosition(float y, double ms);
    /// Stops any glide or scrolling tween where the content is.
    void stop();
    /// The wheel turned by notches (> 0: away from the player, the content moves down). False when the
    /// content was already at that end.
    bool scrollByWheel(float notches);
    /// Content units a wheel notch moves.
    float wheelStep = 60;
    /// Whether the content is gliding after a release.
    bool isGliding() const { return velocity_ != 0 && !dragging_; }

    /// Takes over a finger a child had: the child gets "cancelled", the view the rest of the touch.
    void takeFocus(const TouchEvent& e);
    /// For a row's listener on Moved: hands the finger over once it moved more than 10 units
    /// vertically from where it went down. Returns true when it did.
    bool handOverIfDragged(const TouchEvent& e);

    /// Velocity kept per 1/60 s after a release.
    float friction = 0.972f;
    /// Vertical distance from a touch's start beyond which a row hands the finger to the view.
    static constexpr float kDragThreshold = 10;

    /// Advances the glide to the engine time now (ms); the engine calls it every step.
    void update(double now);

private:
    bool onTouch(const TouchEvent& e);
    void beginDrag(int finger, float localY);
    /// Moves the content to y within the ends; returns false when it had to stop at one.
    bool moveContentTo(float y);
    Point toLocal(float x, float y) const;

    Engine& engine_;
    Group* content_ = nullptr;
    Rect* background_ = nullptr;
    float viewWidth_, viewHeight_;
    bool dragging_ = false;
    int finger_ = -1;
    float dragY_ = 0;        // finger y the content was last moved to
    float sampleY_ = 0;      // content y at the last update while dragging
    float velocity_ = 0;     // content units per ms
    double lastUpdate_ = -1; // engine time of the last update
    TweenHandle scrollTween_;
};

} // namespace mh
