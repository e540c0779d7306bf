// The message box: a dimmed screen, a panel with a title and a wrapped message, and either one OK button
// (tip 1) or Yes and No. A released button shrinks the box away, hides the overlay 220 ms later and, for
// OK and Yes, runs the confirm action 500 ms after the shrink.

#include "menus/msgbox.h"

#include "toolkit/services.h"
#include "toolkit/widgets.h"

namespace mh
{

namespace
{

constexpr float TEXT_WIDTH = 400;
constexpr float PANEL_WIDTH = 423, PANEL_HEIGHT = 262;
constexpr float TEXT_MARGIN = 8;           // between the divider, the message and the buttons
constexpr float BUTTON_ABOVE_BOTTOM = 59;  // the buttons' centre line above the card's bottom edge
constexpr float BUTTON_ROOM = 59 + 90 / 2; // from the buttons' top edge to the card's bottom edge

class MsgBoxScene : public Scene
{
public:
    explicit MsgBoxScene(App& app)
        : app_(app)
    {
    }

    void create(const SceneParams& params) override
    {
        app_.isCreateScene = true;
        title_ = param<std::string>(params, "title");
        text_ = param<std::string>(params, "text");
        tip_ = param<int>(params, "tip", 1);
        fnc_ = param<std::function<void()>>(params, "fnc");

        const GlobalRecord& G = app_.Global;
        const float W = G.screenWidth, H = G.screenHeight, c = H / 2;
        Group& box = view();

        auto dim = std::make_unique<Rect>(W + 2 * G.visakX, H + 2 * G.visakY);
        dim->x = W / 2;
        dim->y = c;
        dim->color = {0, 0, 0, 1};
        dim->alpha = 0.5f;
        dim->touch = [](const TouchEvent&) { return true; };
        box.insert(std::move(dim));

        // The card is 423 × 262 and grows downwards from there when the message needs more lines, so
        // the message stays in the body, between the header's divider and the buttons.
        std::unique_ptr<Group> message =
            text_.empty() ? nullptr : wrapText(text_, FONT7, 30, color(92, 104, 120), TEXT_WIDTH);
        const float messageHeight = message ? message->height() : 0;
        const float panelHeight =
            std::max(PANEL_HEIGHT, PANEL_HEADER + 2 * TEXT_MARGIN + messageHeight + BUTTON_ROOM);
        const float top = c - panelHeight / 2, bottom = c + panelHeight / 2;
        createDialogPanel(app_, box, PANEL_WIDTH, panelHeight, W / 2, c, 800);

        auto button = [&](const char* icon, float x)
        {
            createPictureButtonOld(app_, {.parent = &box,
                                          .listener = [this](const TouchEvent& e) { return onTouch(e); },
                                          .image = icon,
                                          .width = 90,
                                          .height = 90,
                                          .x = x,
                                          .y = bottom - BUTTON_ABOVE_BOTTOM,
                                          .pulseTime = 1000,
                                          .pulse = true,
                                          .delay = 0});
        };
        if (tip_ == 1)
        {
            button(BUTTON_OK, W / 2);
        }
        else
        {
            button(BUTTON_YES, W / 2 - 85);
            button(BUTTON_NO, W / 2 + 85);
        }

        Text& title = createText(&box, title_, 32, FONT7, W / 2, top + PANEL_TITLE, "C", std::string("S"));
        if (title.width() > TEXT_WIDTH)
            title.xScale = TEXT_WIDTH / title.width();

        if (message)
        {
            anchor::TopCenter(*message);
            message->x = W / 2;
            message->y = top + PANEL_HEADER + TEXT_MARGIN;
            box.insert(std::move(message));
        }
    }

    void exit() override
    {
        Group& box = view();
        // Finds nothing left to delete when close has already emptied the view.
        while (box.numChildren() > 0)
            deleteObject(&box.child(0));
        app_.isCreateScene = false;
    }

private:
    bool onTouch(const TouchEvent& e)
    {
        DisplayObject* target = e.target;
        TouchDispatcher& touches = app_.engine.touches();
        if (e.phase == TouchEvent::Phase::Began && !target->done)
        {
            // Ties the touch to the pressed button, so only a release that belongs to this press
            // can close the box.
            touches.setFocus(e.id, target);
            view().toFront(*target);
            playSound(app_, app_.Sound.sndClick);
        }
        else if (e.phase == TouchEvent::Phase::Ended && touches.focus(e.id) == target)
        {
            // The focus is given up before closing, because the button is about to be deleted.
            touches.setFocus(e.id, nullptr);
            const std::string& name = target->name;
            if (name == BUTTON_OK || name == BUTTON_YES || name == BUTTON_NO)
                close(name == BUTTON_NO);
        }
        return true;
    }

    // Shrinks all children together and continues when the last tween has ended. Only No counts as
    // declined and drops the confirm action.
    void close(bool declined)
    {
        Group& box = view();
        std::vector<DisplayObject*> objects;
        for (size_t i = 0; i < box.numChildren(); ++i)
            objects.push_back(&box.child(i));
        // The count is shared by all the completion callbacks. With five children it falls from 5
        // to 0, and the fifth callback alone runs afterShrink; a count per callback would never
        // get there.
        auto left = std::make_shared<size_t>(objects.size());
        App& app = app_;
        // Copied out of the member, so the action no longer depends on this scene when it runs.
        std::function<void()> confirm = declined ? std::function<void()>() : fnc_;
        auto afterShrink = [&app, &box, confirm]
        {
            while (box.numChildren() > 0)
                deleteObject(&box.child(0));
            // Both delays start at the same moment, so the overlay is hidden 280 ms before the
            // confirm action runs, and that action may open another scene or box.
            app.stashTimer(220, [&app] { app.engine.scenes().hideOverlay(); });
            if (confirm)
                app.stashTimer(500, confirm);
        };
        for (DisplayObject* o : objects)
        {
            // Makes onTouch refuse new presses during the 200 ms shrink, so close is not started
            // again by one.
            o->done = true;
            TweenSpec shrink;
            shrink.to.xScale = 0.00001f;
            shrink.to.yScale = 0.000001f;
            shrink.time = 200;
            shrink.easing = Easing::InOutQuad;
            shrink.onComplete = [left, afterShrink]
            {
                if (--*left == 0)
                    afterShrink();
            };
            app_.stashTween(*o, shrink);
        }
        // Written as soon as the shrink starts, ahead of the confirm action.
        app_.engine.trace().write("msgbox", {{"closed", declined ? "no" : (tip_ == 1 ? "ok" : "yes")}});
    }

    App& app_;
    std::string title_, text_;
    int tip_ = 1;
    std::function<void()> fnc_;
};

} // namespace

std::unique_ptr<Scene> makeMsgBoxScene(App& app)
{
    return std::make_unique<MsgBoxScene>(app);
}

} // namespace mh
