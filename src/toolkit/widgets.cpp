/*
 * Builds display objects, places them and starts their tweens. The makers hold a new object in a
 * unique_ptr, take a plain reference to it, then move ownership to a group or to the caller's
 * owner slot, so the returned reference is good only while that holder keeps the object. Scene
 * tweens go through app.stashTween, which lets clearTransitionsStash cancel them together; the
 * loading page bypasses the stash and is tracked by app.loadingPage and app.loadingClosing.
 */
#include "toolkit/widgets.h"

#include "platform/core/log.h"

#include <cmath>
#include <sstream>

namespace mh
{

// Components are divided, not clamped, and alpha is fixed at 1: 51 becomes 0.2.
Color color(float r, float g, float b)
{
    return {r / 255, g / 255, b / 255, 1};
}

// No code and an unknown code differ: the first gives near-white, the second nullopt, on which
// createPictureButton leaves the plate's colour untouched.
std::optional<Color> buttonColor(const std::optional<std::string>& code)
{
    if (!code)
        return color(250, 250, 250);
    static const std::map<std::string, Color> table = {
        {"B", color(44, 151, 223)}, {"W", color(250, 250, 250)}, {"G", color(80, 215, 138)},
        {"P", color(156, 86, 184)}, {"R", color(231, 75, 60)},   {"Y", color(241, 197, 14)},
        {"O", color(230, 125, 33)}, {"DB", color(52, 73, 94)},   {"T", Color{0.2f, 0.2f, 0.2f, 1}},
    };
    auto it = table.find(*code);
    if (it == table.end())
        return std::nullopt;
    return it->second;
}

Color textColor(const std::optional<std::string>& code)
{
    if (!code)
        return {0.95f, 0.95f, 0.95f, 1};
    static const std::map<std::string, Color> table = {
        {"B", color(30, 30, 60)}, {"W", color(250, 250, 250)}, {"G", Color{0.2f, 0.2f, 0.2f, 1}},
        {"R", color(255, 0, 0)},  {"O", color(247, 148, 30)},  {"S", color(92, 104, 120)},
    };
    auto it = table.find(*code);
    // An unknown code falls back to pure white, a little brighter than the 0.95 used when no code
    // is given.
    return it == table.end() ? Color{1, 1, 1, 1} : it->second;
}

// Pass parent or owner: the group needs one of them to outlive this call, and parent wins when
// both are set. Without startX and startY the button begins at its final place, so only a rotation
// would be seen to change.
Group& createPictureButton(App& app, PictureButtonSpec setup, std::unique_ptr<Group>* owner)
{
    auto group = std::make_unique<Group>();
    Group& g = *group;
    auto shape = std::make_unique<Image>(setup.shape, setup.width, setup.height);
    if (auto c = buttonColor(setup.colorCode))
        shape->color = *c;
    auto icon = std::make_unique<Image>(setup.icon, setup.width, setup.height);
    // The "T" plate is dark (0.2 grey), so its icon is tinted near-white to stand out.
    if (setup.colorCode && *setup.colorCode == "T")
        icon->color = Color{0.97f, 0.97f, 0.98f, 1};
    g.insert(std::move(shape));
    g.insert(std::move(icon));
    g.name = setup.icon;
    g.done = false;
    g.x = setup.startX.value_or(setup.x);
    g.y = setup.startY.value_or(setup.y);
    g.rotation = 0;
    if (setup.listener)
        g.touch = setup.listener;

    TweenSpec fly;
    fly.to.x = setup.x;
    fly.to.y = setup.y;
    fly.to.rotation = setup.rotation;
    fly.time = setup.time;
    fly.delay = setup.delay.value_or(app.random.between(0, 500));
    fly.easing = Easing::OutQuad;
    // A caller that supplies its own list must cancel the tween itself; clearTransitionsStash does
    // not know of it.
    if (setup.tweens)
        setup.tweens->push_back(app.engine.tweens().to(g, fly));
    else
        app.stashTween(g, fly);

    if (setup.parent)
        setup.parent->insert(std::move(group));
    else if (owner)
        *owner = std::move(group);
    return g;
}

namespace
{
// Runs one leg of the pulse and chains the next from its completion. The direction comes from the
// current scale: after the zoom to 1.1 the target is 0.97, then 1.04, then 0.97 again. The weak
// reference lets the chain end quietly once the image is gone, and setting done on the image ends
// it too.
void pulseStep(App& app, WeakRef<Image> ref, double pulseTime)
{
    Image* img = ref.get();
    if (!img || img->done)
        return;
    float target = img->xScale < 1 ? 1.04f : 0.97f;
    TweenSpec leg;
    leg.to.xScale = target;
    leg.to.yScale = target;
    // A pulseTime of 600 gives legs of 780 ms.
    leg.time = pulseTime * 1.3;
    leg.easing = Easing::InOutQuad;
    leg.onComplete = [&app, ref, pulseTime] { pulseStep(app, ref, pulseTime); };
    app.stashTween(*img, leg);
}
} // namespace

// Zooms the image in and, with pulse, hands over to pulseStep. As with createPictureButton, parent
// or owner must take the image, parent first.
Image& createPictureButtonOld(App& app, ZoomPictureSpec setup, std::unique_ptr<Image>* owner)
{
    auto image = std::make_unique<Image>(setup.image, setup.width, setup.height);
    Image& img = *image;
    img.x = setup.x;
    img.y = setup.y;
    img.xScale = img.yScale = 0.000001f;
    img.name = setup.image;
    img.done = false;
    if (setup.listener)
        img.touch = setup.listener;
    // Both random values are drawn once here, so an image keeps the same pulse rhythm for its
    // whole life while neighbours differ.
    double pulseTime = setup.pulseTime.value_or(app.random.between(600, 900));
    double delay = setup.delay.value_or(app.random.between(0, 500));

    TweenSpec zoom;
    // A pulsing image overshoots to 1.1, which makes the first leg of pulseStep a shrinking one; a
    // still image stops at its true size.
    zoom.to.xScale = setup.pulse ? 1.1f : 1.0f;
    zoom.to.yScale = zoom.to.xScale;
    zoom.time = setup.time;
    zoom.delay = delay;
    zoom.easing = Easing::InOutQuad;
    if (setup.pulse)
    {
        // The callback holds a weak reference because the image may be removed before the zoom
        // ends.
        auto ref = img.weak<Image>();
        zoom.onComplete = [&app, ref, pulseTime] { pulseStep(app, ref, pulseTime); };
    }
    app.stashTween(img, zoom);

    if (setup.parent)
        setup.parent->insert(std::move(image));
    else if (owner)
        *owner = std::move(image);
    return img;
}

std::unique_ptr<Image> makePlate(float width, float height)
{
    auto plate = std::make_unique<Image>(SHAPE_SQUARE, width, height);
    plate->setNineSlice(PLATE_CORNER, 100, 100);
    return plate;
}

Image& createDialogPanel(App& app, Group& group, float width, float height, float x, float y, double growMs)
{
    Image* panel = nullptr;
    // Delay 0 is passed explicitly, since leaving it unset would start the panel after a random
    // wait. Pulse is off so that the card settles at scale 1.
    if (growMs > 0)
        panel = &createPictureButtonOld(app, {.parent = &group,
                                              .image = IMAGE_MSGBOX,
                                              .width = width,
                                              .height = height,
                                              .x = x,
                                              .y = y,
                                              .pulse = false,
                                              .delay = 0,
                                              .time = growMs});
    else
    {
        auto image = std::make_unique<Image>(IMAGE_MSGBOX, width, height);
        image->name = IMAGE_MSGBOX;
        image->x = x;
        image->y = y;
        panel = &group.insert(std::move(image));
    }
    // The card is made at 423 × 262; its header band and rounded frame lie within 80 of its edges.
    panel->setNineSlice(80, 423, 262);
    return *panel;
}

// The anchor decides which point of the text lies at (x, y), so the same x serves as left edge,
// right edge or centre. The owner slot is filled only when group is null.
Text& createText(Group* group, const std::string& text, float size, const std::string& font, float x, float y,
                 const std::string& align, const std::optional<std::string>& colorCode,
                 std::unique_ptr<Text>* owner)
{
    auto t = std::make_unique<Text>(text, font, size);
    Text& ref = *t;
    if (align == "L")
        anchor::CenterLeft(ref);
    else if (align == "R")
        anchor::CenterRight(ref);
    else
        anchor::Center(ref);
    ref.x = x;
    ref.y = y;
    ref.color = textColor(colorCode);
    if (group)
        group->insert(std::move(t));
    else if (owner)
        *owner = std::move(t);
    return ref;
}

namespace
{
// Takes an unsigned char because std::isspace is undefined for negative values, which UTF-8 bytes
// can be as plain char.
bool isBreak(unsigned char c)
{
    return std::isspace(c) || c == '-';
}
} // namespace

// Fills lines greedily: each word is taken with the separators after it and joins the current line
// if the measured result still fits, otherwise the line is emitted and the word starts the next
// one. Hyphens count as separators but stay in the text, so "one two-three" is handled as "one ",
// "two-" and "three".
std::unique_ptr<Group> wrapText(const std::string& text, const std::string& font, float size, Color colour,
                                float width)
{
    if (text.empty())
        return nullptr;
    auto block = std::make_unique<Group>();
    block->anchorChildren = true;
    int lineCount = 0;
    auto emit = [&](const std::string& line)
    {
        auto t = std::make_unique<Text>(line, font, size);
        anchor::CenterLeft(*t);
        t->x = 0;
        // Lines are set slightly tighter than the font size: at size 20 they start at y 0, 19 and
        // 38.
        t->y = 0.95f * size * static_cast<float>(lineCount);
        t->color = colour;
        block->insert(std::move(t));
        ++lineCount;
    };
    std::string paragraph;
    std::istringstream paragraphs(text);
    while (std::getline(paragraphs, paragraph, '\n'))
    {
        // Consecutive newlines add no vertical gap, as empty paragraphs emit no line.
        if (paragraph.empty())
            continue;
        std::string current;
        size_t i = 0;
        // Leading separators are dropped, which also leaves i on a word character. The loop below
        // relies on this: every pass then consumes at least one byte and must end.
        while (i < paragraph.size() && isBreak(static_cast<unsigned char>(paragraph[i])))
            ++i;
        while (i < paragraph.size())
        {
            size_t wordStart = i;
            while (i < paragraph.size() && !isBreak(static_cast<unsigned char>(paragraph[i])))
                ++i;
            std::string word = paragraph.substr(wordStart, i - wordStart);
            size_t sepStart = i;
            while (i < paragraph.size() && isBreak(static_cast<unsigned char>(paragraph[i])))
                ++i;
            std::string separator = paragraph.substr(sepStart, i - sepStart);
            // The trailing separator is measured too, so a word can move to the next line because
            // of the space after it.
            std::string candidate = current + word + separator;
            if (measureText(font, size, candidate).x <= width)
            {
                current = candidate;
                continue;
            }
            emit(current);
            if (measureText(font, size, word).x <= width)
            {
                current = word + separator;
            }
            else
            {
                // A word wider than the limit is not split; it gets its own line, so the block can
                // come out wider than asked.
                emit(word);
                current.clear();
            }
        }
        emit(current);
    }
    return block;
}

Group* autoWrappedText(Group& parent, const std::string& text, const std::string& font, float size,
                       Color colour, float width)
{
    auto block = wrapText(text, font, size, colour, width);
    // An empty text leaves the parent unchanged, so callers must check the result before placing
    // it.
    if (!block)
        return nullptr;
    return &parent.insert(std::move(block));
}

// Works depth first: a group is emptied before it is removed itself. An object without a parent
// loses its children but stays with whoever owns it.
void deleteObject(DisplayObject* object)
{
    if (!object)
        return;
    if (object->type() == ObjectType::Group)
    {
        auto& g = static_cast<Group&>(*object);
        // Index 0 is taken each time because removing a child shifts the rest down; the loop ends
        // since each child detaches itself from this group.
        while (g.numChildren() > 0)
            deleteObject(&g.child(0));
    }
    if (object->parent())
        object->removeSelf();
}

void clearTransitionsStash(App& app)
{
    // The handles are cancelled before the list is cleared, as without them the running tweens
    // could no longer be reached from here.
    for (TweenHandle h : app.transitionStash)
        app.engine.tweens().cancel(h);
    app.transitionStash.clear();
}

void removeTimers(App& app)
{
    for (TimerHandle h : app.timerStash)
        app.engine.timers().cancel(h);
    app.timerStash.clear();
}

// A call made while a page exists, even one fading out, is ignored together with its text and
// onTap.
void showLoading(App& app, const std::string& text, std::function<void()> onTap, bool removeOnTap,
                 float baseSize)
{
    if (app.loadingPage)
        return;
    const GlobalRecord& G = app.Global;
    auto group = std::make_unique<Group>();
    Group& g = *group;
    g.name = "loading";
    // The rectangle is wider by visakX and taller by visakY on each side, so it also covers the
    // area outside the nominal screen.
    auto back = std::make_unique<Rect>(G.screenWidth + 2 * G.visakX, G.screenHeight + 2 * G.visakY);
    back->x = G.screenWidth / 2;
    back->y = G.screenHeight / 2;
    back->color = {0.2f, 0.2f, 0.2f, 1};
    g.insert(std::move(back));
    createText(&g, text, baseSize * 1.3f, FONT7, G.screenWidth / 2, G.screenHeight / 2);
    g.alpha = 0;
    // The indicator takes every touch, in any phase, so nothing below reacts.
    g.touch = [&app, onTap, removeOnTap](const TouchEvent&)
    {
        // onTap replaces the built-in removal: with both given, removeOnTap has no effect and the
        // callback must call removeLoading itself.
        if (onTap)
            onTap();
        else if (removeOnTap)
            removeLoading(app);
        return true;
    };
    app.loadingPage = g.weak<Group>();
    app.loadingClosing = false;
    TweenSpec in;
    in.to.alpha = 1;
    in.time = 500;
    // Started on the engine directly, not through the stash, so a scene change that empties the
    // stash does not stop the fade.
    app.engine.tweens().to(g, in);
    app.engine.topLayer().insert(std::move(group));
}

// The page goes in stages: a 500 ms fade, hiding, then removal by a timer. loadingClosing makes
// repeated calls during the fade harmless, as a second fade is not started.
void removeLoading(App& app)
{
    Group* g = app.loadingPage.get();
    if (!g || app.loadingClosing)
        return;
    app.loadingClosing = true;
    TweenSpec out;
    out.to.alpha = 0;
    out.time = 500;
    // A copy is captured because app.loadingPage is reset below before the timer fires. A new page
    // may be shown in between, and the timer still removes the old one.
    auto ref = app.loadingPage;
    out.onComplete = [&app, ref]
    {
        if (Group* page = ref.get())
        {
            // Removed after this frame's completions: a touch listener of the page may still run.
            page->isVisible = false;
            app.engine.timers().after(0,
                                      [ref]
                                      {
                                          if (Group* p = ref.get())
                                              p->removeSelf();
                                      });
        }
        app.loadingPage = {};
        app.loadingClosing = false;
    };
    app.engine.tweens().to(*g, out);
}

void createBackground(App& app)
{
    const GlobalRecord& G = app.Global;
    auto back = std::make_unique<Rect>(G.screenWidth, G.screenHeight);
    back->x = G.screenWidth / 2;
    back->y = G.screenHeight / 2;
    back->color = {0.2f, 0.2f, 0.2f, 1};
    back->name = "background";
    // Index 0 puts the rectangle behind whatever the backdrop layer already holds.
    app.engine.backdropLayer().insertAt(0, std::move(back));
}

double round(double value, int places)
{
    if (places > 0)
    {
        double m = std::pow(10.0, places);
        return std::floor(value * m + 0.5) / m;
    }
    return std::floor(value + 0.5);
}

std::string trim(const std::string& text)
{
    size_t b = 0, e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b])))
        ++b;
    // The e > b test stops the scan on a text of whitespace alone, which gives an empty string.
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1])))
        --e;
    return text.substr(b, e - b);
}

std::string cutText(const std::string& text, size_t maxCharacters)
{
    size_t characters = 0;
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted. The cut falls at
    // the first byte of the character after the limit: "añb" with a limit of 2 stops at byte 3 and
    // keeps "añ".
    for (size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && characters++ == maxCharacters)
            return text.substr(0, i);
    return text;
}

std::string firstToUpper(const std::string& text)
{
    // Only a to z are changed; a first letter outside ASCII starts with a byte beyond that range
    // and is returned as it is.
    if (text.empty() || text[0] < 'a' || text[0] > 'z')
        return text;
    std::string out = text;
    out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out;
}

} // namespace mh
