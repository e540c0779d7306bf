#pragma once
// A single-line text field drawn in the game's window: a white box with the text (or one bullet per
// character when secure), a placeholder while empty and a blinking caret while it has the keyboard
// focus. The text stays left-aligned until it is wider than the box; then it shifts left so that its
// end and the caret stay in view, and what runs past the box is clipped.
//
//   | key                 | what the focused field does                                         |
//   | text, paste         | appended at the end (the caret is always at the end)                |
//   | input method        | the text being composed shows underlined after the text, not kept   |
//   | Backspace           | removes the last whole character                                    |
//   | Enter (submit)      | focus to `next`, or the keyboard goes; then onSubmit                |
//   | Tab / Shift+Tab     | focus to the next / previous visible field of the same group, round |

#include "platform/core/display.h"
#include "platform/engine/engine.h"

#include <functional>
#include <string>

namespace mh
{

class TextField : public Group, public TextInputTarget
{
public:
    /// A field of width × height canvas units whose text is drawn in the font file (resource relative).
    TextField(Engine& engine, float width, float height, std::string font);
    ~TextField() override;

    /// The text as typed (never bullets).
    const std::string& text() const { return text_; }
    /// Replaces the text without calling onChange.
    void setText(std::string text);
    /// The grey hint shown while the text is empty.
    const std::string& placeholder() const { return placeholder_; }
    void setPlaceholder(std::string placeholder);
    /// Secure fields show a bullet per character instead of the text.
    bool isSecure() const { return secure_; }
    void setSecure(bool secure);

    /// Draws the box as a picture instead of the plain white one: nine-slice, its corners inset units
    /// square on a picture made at pictureWidth × pictureHeight units.
    void setBoxPicture(const std::string& path, float inset, float pictureWidth, float pictureHeight);

    /// The box's rectangle in its own frame (the text running past it does not count).
    Bounds localBounds() const override;

    /// Takes the keyboard focus.
    void focus();
    /// Whether this field has the keyboard focus.
    bool isFocused() const;

    /// Where the keyboard goes on submit; empty closes it.
    WeakRef<TextField> next;
    /// Called with the text after a submit, once the focus has moved on.
    std::function<void(const std::string&)> onSubmit;
    /// Called with the text after every edit by typing.
    std::function<void(const std::string&)> onChange;

    /// The text drawn (the text itself, or bullets).
    const Text& shownText() const { return *shown_; }
    /// The caret (visible only while focused, blinking).
    const Rect& caret() const { return *caret_; }

    void typeText(const std::string& utf8) override;
    void backspace() override;
    void submit() override;
    void blur() override;
    void focusNext(bool backwards) override;
    void compose(const std::string& utf8) override;
    std::string typedText() const override { return text_; }
    bool secretText() const override { return secure_; }

    /// The input method's text being composed ("" when none).
    const std::string& composition() const { return composition_; }

private:
    bool onTouch(const TouchEvent& e);
    void layout();
    void startBlink();

    Engine& engine_;
    float boxWidth_, boxHeight_, padding_;
    std::string text_, placeholder_, composition_;
    bool secure_ = false;
    Group* box_ = nullptr;
    Group* clipped_ = nullptr;
    Text* shown_ = nullptr;
    Text* hint_ = nullptr;
    Rect* caret_ = nullptr;
    Rect* underline_ = nullptr; // under the composed text
    TimerHandle blink_;
};

} // namespace mh
