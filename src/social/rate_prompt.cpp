/*
 * Builds a modal layer in the engine's top layer, with a text and two buttons, and takes it down
 * again. No pointer to the layer is kept: closing finds it by its name among the top layer's
 * children. Both buttons end in cleanUp, and the rating button first stores the rated flag that
 * keeps maybeShow from opening the layer again. The app's isCreateScene flag is set while the
 * layer is up.
 */
#include "social/rate_prompt.h"

#include "toolkit/services.h"
#include "toolkit/widgets.h"

namespace mh::myRate
{

namespace
{

// The type is checked along with the name because the static_cast is valid only for a Group; null
// means that no layer is open.
Group* findLayer(App& app)
{
    Group& top = app.engine.topLayer();
    for (size_t i = 0; i < top.numChildren(); ++i)
        if (top.child(i).name == RATE_LAYER && top.child(i).type() == ObjectType::Group)
            return &static_cast<Group&>(top.child(i));
    return nullptr;
}

void addButton(App& app, Group& layer, const std::string& label, float labelSize, float width, float height,
               Color tint, float y, int number)
{
    auto button = std::make_unique<Group>();
    Group& b = *button;
    b.name = label;
    b.id = number;
    b.x = app.Global.screenWidth / 2;
    b.y = y;
    auto panel = makePlate(width, height);
    panel->color = tint;
    panel->alpha = 0.7f;
    b.insert(std::move(panel));
    Text& text = createText(&b, label, labelSize, FONT7, 0, 0);
    text.color = {0.9f, 0.9f, 0.9f, 1};
    b.touch = [&app, number](const TouchEvent& e)
    {
        DisplayObject* target = e.target;
        TouchDispatcher& touches = app.engine.touches();
        if (e.phase == TouchEvent::Phase::Began)
        {
            // Taking the focus ties the touch to this button, so the Ended branch ignores a
            // release whose touch began elsewhere.
            touches.setFocus(e.id, target);
            target->xScale = target->yScale = 0.97f;
            playSound(app, app.Sound.sndClick);
        }
        else if (e.phase == TouchEvent::Phase::Ended && touches.focus(e.id) == target)
        {
            touches.setFocus(e.id, nullptr);
            target->xScale = target->yScale = 1;
            if (number == 1)
            {
                // The tap itself counts as rated, whatever the player then does, and is stored
                // before rateGame runs.
                app.info[INFO_RATED] = 1;
                app.db.updateInfo(app.info);
                rateGame(app);
            }
            cleanUp(app);
        }
        return true;
    };
    layer.insert(std::move(button));
}

} // namespace

void show(App& app)
{
    app.isCreateScene = true;
    const float W = app.Global.screenWidth, H = app.Global.screenHeight, cy = H / 2;
    auto layer = std::make_unique<Group>();
    Group& g = *layer;
    g.name = RATE_LAYER;

    auto backdrop = std::make_unique<Rect>(W, H);
    backdrop->x = W / 2;
    backdrop->y = cy;
    backdrop->color = {0.2f, 0.2f, 0.2f, 1};
    // Returning true consumes the touch, so the scene beneath does not react while the prompt is
    // open.
    backdrop->touch = [](const TouchEvent&) { return true; };
    g.insert(std::move(backdrop));

    struct Line
    {
        const char* text;
        float size, dy;
    };
    // dy is measured from the vertical centre: at a height of 960 the first line sits at 280 and
    // the last at 480.
    for (const Line& l :
         {Line{"If you like the game,", 32, -200}, Line{"please help us by rating", 32, -160},
          Line{"the game and/or", 32, -120}, Line{"leaving a comment.", 32, -80}, Line{"Thank you!", 40, 0}})
        createText(&g, l.text, l.size, FONT7, W / 2, cy + l.dy, "C", std::string("W"));

    addButton(app, g, "Rate the game", 40, 310, 65, color(44, 151, 223), cy + 125, 1);
    addButton(app, g, "Not now", 28, 150, 40, color(231, 75, 60), cy + 205, 2);

    g.alpha = 0;
    TweenSpec fade;
    fade.to.alpha = 1;
    fade.time = 1500;
    fade.easing = Easing::OutExpo;
    // g stays valid after the move below, which passes on ownership but leaves the group where it
    // is.
    app.engine.tweens().to(g, fade);
    app.engine.topLayer().insert(std::move(layer));
    app.engine.trace().write("rate-prompt", {{"open", true}});
}

bool maybeShow(App& app)
{
    if (app.info[INFO_RATED] == 1)
        return false;
    if (app.info[INFO_ENTER] % 20 == 0)
    {
        // Stepping past the multiple, say from 40 to 41, keeps a second call from opening the
        // prompt again for the same count. A count of 0 also passes the test.
        app.info[INFO_ENTER] += 1;
        show(app);
        return true;
    }
    return false;
}

void cleanUp(App& app)
{
    // Removing the layer ends its fade-in: a tween whose object is gone stops.
    if (Group* layer = findLayer(app))
        layer->removeSelf();
    // Cleared even when no layer was found.
    app.isCreateScene = false;
    app.engine.trace().write("rate-prompt", {{"open", false}});
}

} // namespace mh::myRate
