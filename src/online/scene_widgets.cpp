// What the online scenes draw alike: the lines across the screen, the flying buttons and the back button.

#include "online/scenes.h"
#include "platform/engine/text_field.h"
#include "toolkit/services.h"
#include "toolkit/widgets.h"

namespace mh
{

// Builds the shared pieces of the online scenes and runs the path from a tap to its action. A
// press reaches buttonTouch, whose release callback usually has finishElements or shrinkElements
// animate the group away before the scene acts. The done flag ties the two together:
// finishElements sets it on the elements, and buttonTouch ignores targets that carry it, so a
// second tap during the animation starts nothing. The scene keeps the handle from
// whenIndicatorGone and cancels it on exit.
Line& addScreenLine(App& app, Group& group, float y)
{
    const GlobalRecord& G = app.Global;
    auto line = std::make_unique<Line>(Point{-G.visakX, y}, Point{G.screenWidth + G.visakX, y}, 6);
    line->color = {0.97f, 0.97f, 0.98f, 1};
    return group.insert(std::move(line));
}

Group& flyInButton(App& app, Group& group, TouchListener listener, const char* shape, const char* icon,
                   float width, float height, float x, float y, const char* colorCode, float fromX,
                   float fromY, float rotation)
{
    // With these defaults a button lands 1400 ms after creation (600 delay + 800 flight); the
    // login menu gives its second button a delay of 700, so it lands 100 ms later.
    return createPictureButton(app, {.parent = &group,
                                     .listener = std::move(listener),
                                     .shape = shape,
                                     .icon = icon,
                                     .width = width,
                                     .height = height,
                                     .x = x,
                                     .y = y,
                                     .colorCode = std::string(colorCode),
                                     .startX = fromX,
                                     .startY = fromY,
                                     .time = 800,
                                     .delay = 600,
                                     .rotation = rotation});
}

Group& addBackButton(App& app, Group& group, TouchListener listener)
{
    return flyInButton(app, group, std::move(listener), SHAPE_CIRCLE, BUTTON_BACK, 100, 100, 50, 50, "T",
                       -250, 5, 360);
}

bool buttonTouch(App& app, const TouchEvent& e, const std::function<void(DisplayObject&)>& onRelease)
{
    DisplayObject* target = e.target;
    if (!target || target->done)
        return true;
    TouchDispatcher& touches = app.engine.touches();
    if (e.phase == TouchEvent::Phase::Began)
    {
        touches.setFocus(e.id, target);
        if (Group* parent = target->parent())
            parent->toFront(*target);
        playSound(app, app.Sound.sndClick);
        return true;
    }
    // Only the button that took this touch at its start may act, so a finger that slides onto a
    // button and lifts there triggers nothing.
    if (e.phase != TouchEvent::Phase::Ended || touches.focus(e.id) != target)
        return true;
    // Focus is released before the position test, so lifting outside the button also frees the
    // touch, without an action.
    touches.setFocus(e.id, nullptr);
    if (TouchDispatcher::contains(*target, e.x, e.y))
        onRelease(*target);
    return true;
}

void showField(App& app, TextField& field, const char* name, bool visible)
{
    field.isVisible = visible;
    app.engine.trace().write("field", {{"name", name}, {"visible", visible}});
}

void finishElements(App& app, Group& group, TweenTargets to, double ms, std::function<void()> then)
{
    // One counter shared by the copies of finished: with three elements it goes 3, 2, 1, 0, and
    // only the last completion schedules then.
    auto remaining = std::make_shared<size_t>(group.numChildren());
    auto ref = group.weak<Group>();
    auto finished = [&app, remaining, ref, then]
    {
        if (--*remaining > 0)
            return;
        // After this frame's tweens: what follows empties the group or leaves the scene.
        app.engine.timers().after(0,
                                  [ref, then]
                                  {
                                      if (ref)
                                          then();
                                  });
    };
    if (group.numChildren() == 0)
    {
        *remaining = 1;
        finished();
        return;
    }
    for (size_t i = 0; i < group.numChildren(); ++i)
    {
        DisplayObject& o = group.child(i);
        o.done = true;
        TweenSpec t;
        t.to = to;
        t.time = ms;
        t.easing = Easing::InOutQuad;
        t.onComplete = finished;
        app.stashTween(o, t);
    }
}

void shrinkElements(App& app, Group& group, std::function<void()> then)
{
    TweenTargets shrink;
    shrink.xScale = shrink.yScale = 0.000001f;
    finishElements(app, group, shrink, 300, std::move(then));
}

void backToLoginMenu(App& app, const char* event)
{
    app.engine.setTextFocus(nullptr, nullptr);
    app.engine.scenes().gotoScene(SCENE_LOGIN_MENU, ANIM_SLIDE_DOWN, 500);
    logEvent(app, event);
}

TimerHandle whenIndicatorGone(App& app, const char* scene, std::function<void()> then)
{
    // The callback must cancel its own timer, but the handle exists only once after() returns,
    // hence the shared holder filled by that assignment.
    auto handle = std::make_shared<TimerHandle>();
    *handle = app.engine.timers().after(
        100,
        [&app, scene, then, handle]
        {
            // Leaving the scene does not stop the timer; it keeps checking until the caller
            // cancels it.
            if (app.loadingPage || app.engine.scenes().currentName() != scene)
                return;
            app.engine.timers().cancel(*handle);
            then();
        },
        0);
    return *handle;
}

} // namespace mh
