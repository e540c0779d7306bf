/*
 * Exercises text fields through the engine, which routes typed, pasted and deleted text, submits
 * and Tab by the field that holds the text focus. Some tests call the field's own methods instead,
 * which work without the focus. text() is what was entered, while shownText() is what is drawn and
 * differs from it in a secure field or during composition. The stage owns the fields, so a
 * reference from field() ends with removeSelf.
 */
#include "fixtures/headless_engine.h"
#include "platform/engine/text_field.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace mh
{
namespace
{

using Phase = TouchEvent::Phase;

class TextFieldTest : public ::testing::Test
{
protected:
    test::HeadlessEngine h;
    Engine& engine = h.engine();

    /// A 300×40 field with its top-left corner at (90, y).
    TextField& field(float y = 100)
    {
        auto& f = engine.stage().insert(
            std::make_unique<TextField>(engine, 300, 40, test::HeadlessEngine::fontFile()));
        f.x = 90;
        f.y = y;
        return f;
    }
    void tap(float x, float y)
    {
        h.touch(1, Phase::Began, x, y);
        h.touch(1, Phase::Ended, x, y);
    }
};

TEST_F(TextFieldTest, ATapFocusesTheFieldAndTypedTextGoesToIt)
{
    auto& f = field();
    std::vector<std::string> changes;
    f.onChange = [&](const std::string& t) { changes.push_back(t); };
    EXPECT_FALSE(f.isFocused());
    EXPECT_FALSE(f.caret().isVisible);
    // The middle of the field, which spans x 90 to 390 and y 100 to 140.
    tap(240, 120);
    EXPECT_TRUE(f.isFocused());
    EXPECT_TRUE(f.caret().isVisible);
    engine.typeText("ab");
    engine.typeText("c");
    EXPECT_EQ(f.text(), "abc");
    EXPECT_EQ(f.shownText().text(), "abc");
    // onChange fires once per typeText call and gets the whole text, not just the new part.
    EXPECT_EQ(changes, (std::vector<std::string>{"ab", "abc"}));
    f.setText("set");
    EXPECT_EQ(changes.size(), 2u) << "setting the text is not an edit";
}

TEST_F(TextFieldTest, ATapOutsideTheFieldDoesNotFocusIt)
{
    auto& f = field();
    tap(240, 200);
    EXPECT_FALSE(f.isFocused());
}

TEST_F(TextFieldTest, BackspaceRemovesOneWholeCharacter)
{
    struct Case
    {
        std::string before, after;
    };
    // The last character has to go with all its UTF-8 bytes. Dropping just one of the euro sign's
    // three would leave a broken sequence. On an empty field backspace does nothing.
    const std::vector<Case> cases = {
        {"ab", "a"},
        {"a\xC3\xA9", "a"},         // é, two bytes
        {"a\xE2\x82\xAC", "a"},     // €, three bytes
        {"a\xF0\x9F\x98\x80", "a"}, // an emoji, four bytes
        {"\xC3\xA9", ""},
        {"", ""},
    };
    auto& f = field();
    for (const Case& c : cases)
    {
        f.setText(c.before);
        f.backspace();
        EXPECT_EQ(f.text(), c.after) << c.before;
    }
}

TEST_F(TextFieldTest, ASecureFieldShowsABulletPerCharacterButKeepsThePlainText)
{
    auto& f = field();
    f.setSecure(true);
    f.focus();
    // Six bytes but three characters, of one, two and three bytes. A bullet per byte would show
    // six.
    engine.typeText("p\xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(f.text(), "p\xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(f.shownText().text(), "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2");
    f.setSecure(false);
    EXPECT_EQ(f.shownText().text(), f.text());
}

TEST_F(TextFieldTest, ThePlaceholderShowsOnlyWhileEmpty)
{
    auto& f = field();
    f.setPlaceholder("Name");
    auto placeholderShown = [&]
    {
        bool shown = false;
        forEachObject(f,
                      [&](DisplayObject& o) {
                          // The type check has to come first: the cast is valid for Text objects
                          // only, and && skips it for the rest.
                          shown |= o.type() == ObjectType::Text && o.worldVisible() &&
                                   static_cast<Text&>(o).text() == "Name";
                      });
        return shown;
    };
    EXPECT_TRUE(placeholderShown());
    f.setText("x");
    EXPECT_FALSE(placeholderShown());
    f.backspace();
    EXPECT_TRUE(placeholderShown());
}

TEST_F(TextFieldTest, ShortTextIsLeftAlignedAndLongTextKeepsItsEndInView)
{
    auto& f = field();
    Bounds box = f.worldBounds();
    f.setText("hi");
    Bounds shortText = f.shownText().worldBounds();
    EXPECT_GT(shortText.xMin, box.xMin);
    EXPECT_LT(shortText.xMin, box.xMin + 15);

    // 80 wide letters can't fit into 300 units, so the text is shifted until its end, and the
    // caret after it, lie inside the right edge at 390.
    f.setText(std::string(80, 'w'));
    Bounds longText = f.shownText().worldBounds();
    EXPECT_LT(longText.xMin, box.xMin) << "the start runs off to the left";
    EXPECT_LE(longText.xMax, box.xMax);
    EXPECT_GT(longText.xMax, box.xMax - 20);
    Bounds caret = f.caret().worldBounds();
    EXPECT_GE(caret.xMin, longText.xMax);
    EXPECT_LE(caret.xMax, box.xMax);
}

TEST_F(TextFieldTest, SubmitMovesTheFocusToTheNextFieldOrClosesTheKeyboard)
{
    auto& first = field(100);
    auto& second = field(200);
    // A weak handle, so that removing the second field leaves the first with an empty next instead
    // of a dangling one.
    first.next = second.weak<TextField>();
    std::vector<std::string> submitted;
    first.onSubmit = [&](const std::string& t)
    {
        submitted.push_back("first:" + t);
        EXPECT_TRUE(second.isFocused()) << "the focus moves before the callback";
    };
    second.onSubmit = [&](const std::string& t) { submitted.push_back("second:" + t); };

    first.focus();
    engine.typeText("me");
    engine.submitText();
    EXPECT_TRUE(second.isFocused());
    EXPECT_FALSE(first.caret().isVisible);
    engine.typeText("pw");
    EXPECT_EQ(second.text(), "pw");
    engine.submitText();
    EXPECT_EQ(engine.textFocus(), nullptr);
    EXPECT_FALSE(second.caret().isVisible);
    EXPECT_EQ(submitted, (std::vector<std::string>{"first:me", "second:pw"}));

    // A next field that is gone closes the keyboard too.
    first.onSubmit = nullptr;
    // The callback is cleared above because it looks at second, which is about to be destroyed.
    first.focus();
    second.removeSelf();
    first.submit();
    EXPECT_EQ(engine.textFocus(), nullptr);
}

TEST_F(TextFieldTest, TheCaretBlinksWhileFocused)
{
    auto& f = field();
    f.focus();
    h.stepMs(250); // look between the toggles at 500, 1000, 1500 and 2000 ms
    std::vector<bool> seen;
    for (int i = 0; i < 4; ++i)
    {
        // The samples fall at 750, 1250, 1750 and 2250 ms. The caret is shown for the first 500 ms
        // after focusing, so at 750 it is off and at 1250 on again.
        h.stepMs(500);
        seen.push_back(f.caret().isVisible);
    }
    EXPECT_EQ(seen, (std::vector<bool>{false, true, false, true}));
}

TEST_F(TextFieldTest, DestroyingTheFocusedFieldClearsTheKeyboardFocus)
{
    // Removed whole, or taken apart child by child first (as a scene's exit takes its tree apart).
    for (bool partsFirst : {false, true})
    {
        auto& f = field();
        f.focus();
        ASSERT_NE(engine.textFocus(), nullptr);
        if (partsFirst)
            while (f.numChildren() > 0)
                f.child(0).removeSelf();
        f.removeSelf();
        EXPECT_EQ(engine.textFocus(), nullptr) << partsFirst;
        // f is gone by now, so only the engine is used: text, a submit and a second of blinking
        // must not reach the destroyed field.
        engine.typeText("x");
        engine.submitText();
        h.stepMs(1000);
    }
}

TEST_F(TextFieldTest, TabGoesRoundTheVisibleFieldsOfTheFormAndSkipsHiddenOnes)
{
    auto& user = field(100);
    auto& password = field(200);
    auto& repeat = field(300);
    user.focus();
    engine.tabText(false);
    EXPECT_TRUE(password.isFocused());
    engine.tabText(false);
    EXPECT_TRUE(repeat.isFocused());
    engine.tabText(false);
    EXPECT_TRUE(user.isFocused()) << "round to the first";
    engine.tabText(true);
    EXPECT_TRUE(repeat.isFocused()) << "Shift+Tab goes back";
    // The order is user, password, repeat. With password hidden, Tab from repeat wraps to user and
    // the next one goes straight to repeat.
    password.isVisible = false;
    engine.tabText(false);
    EXPECT_TRUE(user.isFocused());
    engine.tabText(false);
    EXPECT_TRUE(repeat.isFocused()) << "the hidden field is skipped";
}

TEST_F(TextFieldTest, APasteIsTypedAsOneLine)
{
    auto& f = field();
    std::vector<std::string> changes;
    f.onChange = [&](const std::string& t) { changes.push_back(t); };
    f.focus();
    // The CR LF pair becomes one space and the tab another, while the control character at the end
    // is dropped. The two bare line feeds further down give two spaces, so spaces are not merged.
    engine.pasteText("J\xC3\xB6rg\r\nM\tX\x01");
    EXPECT_EQ(f.text(), "J\xC3\xB6rg M X");
    EXPECT_EQ(changes.size(), 1u) << "one edit for the whole paste";
    engine.pasteText("\n\n");
    EXPECT_EQ(f.text(), "J\xC3\xB6rg M X  ");
}

TEST_F(TextFieldTest, ComposedTextShowsUnderlinedUntilTheInputMethodTypesIt)
{
    auto& f = field();
    f.focus();
    engine.typeText("a");
    // Composed text is kept apart from text() and drawn after it. The later typeText replaces it:
    // the composition is emptied and the final character is appended.
    f.compose("\xE3\x81\x8B"); // a kana being composed
    EXPECT_EQ(f.text(), "a") << "composing is not typing";
    EXPECT_EQ(f.shownText().text(), "a\xE3\x81\x8B");
    EXPECT_TRUE(f.composition() == "\xE3\x81\x8B");
    engine.backspaceText();
    EXPECT_EQ(f.text(), "a") << "Backspace belongs to the input method while it composes";
    engine.typeText("\xE6\xBC\xA2");
    EXPECT_EQ(f.text(), "a\xE6\xBC\xA2");
    EXPECT_EQ(f.composition(), "");
    engine.backspaceText();
    EXPECT_EQ(f.text(), "a");
}

TEST_F(TextFieldTest, AHiddenFieldKeepsTheFocusButTakesNoKeys)
{
    auto& f = field();
    f.focus();
    engine.typeText("ab");
    f.isVisible = false;
    // This and the Backspace leave the text at ab, though the field still has the focus. That is
    // why the c typed after showing it again arrives without another tap.
    engine.typeText("cd");
    engine.backspaceText();
    int submits = 0;
    f.onSubmit = [&](const std::string&) { ++submits; };
    engine.submitText();
    EXPECT_EQ(f.text(), "ab");
    EXPECT_EQ(submits, 0);
    f.isVisible = true;
    engine.typeText("c");
    EXPECT_EQ(f.text(), "abc");
}

} // namespace
} // namespace mh
