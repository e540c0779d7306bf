/*
 * Keeps the typed text and the input method's unfinished text apart and draws them as one line.
 * Each edit changes one of these strings and then runs layout(), which derives the drawn string,
 * its shift, the caret and the underline from them. The engine holds the keyboard focus, so
 * isFocused() asks it instead of keeping a flag here. A tap or focusNext() leads to focus(), which
 * starts the caret's timer; blur() stops it and drops unfinished text.
 */
#include "platform/engine/text_field.h"

#include <algorithm>
#include <vector>

namespace mh
{
namespace
{
constexpr float kCaretWidth = 2;
constexpr double kBlinkMs = 500;
const char* const kBullet = "\xE2\x80\xA2"; // U+2022

bool isContinuationByte(char c)
{
    // UTF-8 bytes after a character's first have the top bits 10: in C3 A9 (é), A9 & C0 gives 80,
    // while C3 & C0 gives C0.
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

size_t countCharacters(const std::string& utf8)
{
    return static_cast<size_t>(
        std::count_if(utf8.begin(), utf8.end(), [](char c) { return !isContinuationByte(c); }));
}
} // namespace

TextField::TextField(Engine& engine, float width, float height, std::string font)
    : engine_(engine)
    , boxWidth_(width)
    , boxHeight_(height)
    , padding_(std::min(10.0f, width / 10))
{
    // A white box with its corners cut: a wide and a tall rectangle over each other.
    box_ = &insert(std::make_unique<Group>());
    // The two rectangles leave a corner × corner square bare at each corner: 6 units for a height
    // of 40, 4 for a height of 16.
    float corner = std::min(6.0f, height / 4);
    auto wide = std::make_unique<Rect>(width, height - 2 * corner);
    anchor::TopLeft(*wide);
    wide->y = corner;
    box_->insert(std::move(wide));
    auto tall = std::make_unique<Rect>(width - 2 * corner, height);
    anchor::TopLeft(*tall);
    tall->x = corner;
    box_->insert(std::move(tall));

    clipped_ = &insert(std::make_unique<Group>());
    clipped_->clipChildren = true;
    clipped_->clip.add({padding_, 0});
    clipped_->clip.add({width - padding_, height});

    float size = height * 0.55f;
    auto hint = std::make_unique<Text>("", font, size);
    anchor::CenterLeft(*hint);
    hint->x = padding_;
    hint->y = height / 2;
    hint->color = {0.6f, 0.6f, 0.62f, 1};
    hint_ = &clipped_->insert(std::move(hint));

    auto shown = std::make_unique<Text>("", font, size);
    anchor::CenterLeft(*shown);
    shown->y = height / 2;
    shown->color = {0.1f, 0.1f, 0.12f, 1};
    shown_ = &clipped_->insert(std::move(shown));

    auto caret = std::make_unique<Rect>(kCaretWidth, size * 1.1f);
    anchor::CenterLeft(*caret);
    caret->y = height / 2;
    caret->color = shown_->color;
    caret->isVisible = false;
    caret_ = &clipped_->insert(std::move(caret));

    auto underline = std::make_unique<Rect>(1, 2);
    anchor::TopLeft(*underline);
    underline->y = height / 2 + size * 0.5f;
    underline->color = shown_->color;
    underline->isVisible = false;
    underline_ = &clipped_->insert(std::move(underline));

    touch = [this](const TouchEvent& e) { return onTouch(e); };
    // Needs every part above to exist, since it writes through their pointers.
    layout();
}

TextField::~TextField()
{
    engine_.timers().cancel(blink_);
    // The field's own parts may be gone already (a scene that takes its tree apart child by child):
    // the focus goes without a blur, which would draw the caret.
    engine_.dropTextFocus(this);
}

void TextField::setBoxPicture(const std::string& path, float inset, float pictureWidth, float pictureHeight)
{
    // Only the group's contents go; the group itself stays the first child, ahead of the clipped
    // text.
    box_->clear();
    auto picture = std::make_unique<Image>(path, boxWidth_, boxHeight_);
    anchor::TopLeft(*picture);
    picture->setNineSlice(inset, pictureWidth, pictureHeight);
    box_->insert(std::move(picture));
}

Bounds TextField::localBounds() const
{
    Bounds b;
    b.add({0, 0});
    b.add({boxWidth_, boxHeight_});
    return b;
}

void TextField::setText(std::string text)
{
    text_ = std::move(text);
    layout();
}

void TextField::setPlaceholder(std::string placeholder)
{
    placeholder_ = std::move(placeholder);
    // No layout() here: whether the hint shows depends on the text, not on the hint's own words.
    hint_->setText(placeholder_);
}

void TextField::setSecure(bool secure)
{
    secure_ = secure;
    layout();
}

bool TextField::isFocused() const
{
    return engine_.textFocus() == this;
}

void TextField::focus()
{
    // A field already focused skips the engine call but still restarts its caret.
    if (!isFocused())
        engine_.setTextFocus(this, this);
    startBlink();
}

void TextField::startBlink()
{
    // Without this an earlier timer would go on toggling the same caret beside the new one.
    engine_.timers().cancel(blink_);
    caret_->isVisible = true;
    blink_ = engine_.timers().after(
        kBlinkMs,
        [field = weak<TextField>()]
        {
            // The timer holds only a weak reference, so a tick that finds the field gone does
            // nothing.
            if (TextField* f = field.get())
                f->caret_->isVisible = !f->caret_->isVisible;
        },
        0);
}

void TextField::blur()
{
    engine_.timers().cancel(blink_);
    blink_ = {};
    caret_->isVisible = false;
    if (!composition_.empty())
    {
        // Unfinished text is discarded, not added to text_, and onChange is not called.
        composition_.clear();
        layout();
    }
}

void TextField::compose(const std::string& utf8)
{
    if (utf8 == composition_)
        return;
    composition_ = utf8;
    layout();
}

void TextField::focusNext(bool backwards)
{
    Group* form = parent();
    if (!form)
        return;
    std::vector<TextField*> fields;
    // Takes direct children of the parent in child order. This field counts even when hidden, so
    // that its position can be found.
    for (const auto& child : form->children())
        if (auto* f = dynamic_cast<TextField*>(child.get()); f && (f == this || f->worldVisible()))
            fields.push_back(f);
    auto self = std::find(fields.begin(), fields.end(), this);
    if (fields.size() < 2 || self == fields.end())
        return;
    size_t i = static_cast<size_t>(self - fields.begin());
    size_t n = fields.size();
    // Adding n before subtracting keeps the unsigned index from wrapping below zero: with 3
    // fields, backwards from 0 gives (0 + 3 - 1) % 3 = 2, and forwards from 2 gives 0.
    fields[backwards ? (i + n - 1) % n : (i + 1) % n]->focus();
}

void TextField::layout()
{
    auto masked = [this](const std::string& s)
    {
        if (!secure_)
            return s;
        std::string bullets;
        for (size_t i = countCharacters(s); i > 0; --i)
            bullets += kBullet;
        return bullets;
    };
    std::string typed = masked(text_);
    std::string all = typed + masked(composition_);
    // Measured on the masked string, because bullets and letters differ in width and the underline
    // must start where the drawn typed part ends.
    float typedWidth = typed.empty() ? 0 : measureText(shown_->font(), shown_->size(), typed).x;
    shown_->setText(all);
    hint_->isVisible = all.empty();
    // Left-aligned while it fits; otherwise shifted left so that its end and the caret show.
    float room = boxWidth_ - 2 * padding_ - kCaretWidth - 1;
    float textWidth = all.empty() ? 0 : shown_->width();
    // With a box 200 wide and padding 10, room is 177. Text 150 wide stays at x = 10; text 200
    // wide moves to 10 - 23 = -13, which puts the caret at 188 and its right edge at 190, just
    // inside the clip.
    shown_->x = padding_ + std::min(0.0f, room - textWidth);
    caret_->x = shown_->x + textWidth + 1;
    underline_->isVisible = !composition_.empty();
    underline_->x = shown_->x + typedWidth;
    underline_->setWidth(std::max(1.0f, textWidth - typedWidth));
}

void TextField::typeText(const std::string& utf8)
{
    if (utf8.empty())
        return;
    // The input method ends a composition by typing its result.
    composition_.clear();
    text_ += utf8;
    layout();
    if (isFocused())
        startBlink();
    // Calls a copy with a copy of the text, so the callback may replace onChange or destroy the
    // field while it runs. Nothing after it touches the field.
    if (auto changed = onChange)
        changed(std::string(text_));
}

void TextField::backspace()
{
    // While composing, Backspace belongs to the input method.
    if (text_.empty() || !composition_.empty())
        return;
    size_t end = text_.size() - 1;
    // Steps back to the last character's first byte: for 61 C3 A9 (aé) end goes from 2 to 1, and
    // erasing from there leaves "a".
    while (end > 0 && isContinuationByte(text_[end]))
        --end;
    text_.erase(end);
    layout();
    if (isFocused())
        startBlink();
    if (auto changed = onChange)
        changed(std::string(text_));
}

void TextField::submit()
{
    // Copies: the callback may destroy this field.
    std::string submitted = text_;
    auto callback = onSubmit;
    TextField* following = next.get();
    // A next that is empty, or is this field itself, closes the keyboard.
    if (following && following != this)
        following->focus();
    else
        engine_.setTextFocus(nullptr, nullptr);
    if (callback)
        callback(submitted);
}

bool TextField::onTouch(const TouchEvent& e)
{
    switch (e.phase)
    {
    case TouchEvent::Phase::Began:
        engine_.touches().setFocus(e.id, this);
        break;
    case TouchEvent::Phase::Ended:
        // A tap: the finger lifts on the field.
        if (TouchDispatcher::contains(*this, e.x, e.y))
            focus();
        break;
    case TouchEvent::Phase::Moved:
    case TouchEvent::Phase::Cancelled:
        break;
    }
    return true;
}

} // namespace mh
