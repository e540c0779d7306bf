#pragma once
// The pieces every screen is made of: picture buttons that fly in, zoom-in pictures that pulse, texts
// in the game's palette, input boxes, word-wrapped text blocks, the loading indicator, the backdrop,
// and a few value helpers.

#include "app/app.h"

#include <optional>
#include <string>

namespace mh
{

class TextField;

/// The arguments of a picture button; the unset ones take their defaults.
struct PictureButtonSpec
{
    Group* parent = nullptr;
    TouchListener listener;
    std::string shape;
    std::string icon;
    float width = 0, height = 0;
    float x = 0, y = 0;
    std::optional<std::string> colorCode;
    std::optional<float> startX, startY;
    double time = 800;
    std::optional<double> delay; ///< default: a random 0..500 ms
    float rotation = 0;
    /// Where the fly-in tween is kept; nullptr: the scene's transitionStash (layers above the scenes
    /// keep their own, since a scene change empties the stash).
    std::vector<TweenHandle>* tweens = nullptr;
};

/// A group of a tinted plate and an icon that flies from its start to (x, y) with quadratic-out easing.
Group& createPictureButton(App& app, PictureButtonSpec setup, std::unique_ptr<Group>* owner = nullptr);

struct ZoomPictureSpec
{
    Group* parent = nullptr;
    TouchListener listener;
    std::string image;
    float width = 0, height = 0;
    float x = 0, y = 0;
    std::optional<double> pulseTime; ///< default: a random 600..900 ms
    bool pulse = true;
    std::optional<double> delay; ///< default: a random 0..500 ms
    double time = 800;
};

/// An image that zooms in from nothing and then, with pulse, swings between 0.97 and 1.04.
Image& createPictureButtonOld(App& app, ZoomPictureSpec setup, std::unique_ptr<Image>* owner = nullptr);

/// The rounded plate's corners (the square button's picture), canvas units at its 100 × 100 size.
inline constexpr float PLATE_CORNER = 20;

/// The game's rounded plate (the square button's picture) at width × height canvas units, drawn
/// nine-slice so that its corners stay round however it is stretched; centred on its position.
std::unique_ptr<Image> makePlate(float width, float height);

/// The dialog card's header band: from the card's top edge to the divider under it, canvas units.
/// A title goes in the band (its centre PANEL_TITLE below the top edge), every other text below it.
inline constexpr float PANEL_HEADER = 74;
inline constexpr float PANEL_TITLE = 46;
/// The card's frame below its body, canvas units.
inline constexpr float PANEL_FOOT = 18;

/// The one panel of every dialog the game draws itself (the message box's card), width × height
/// canvas units centred at (x, y). Drawn nine-slice, so the frame, the corners and the header band
/// keep their size on a panel of any size. With growMs > 0 it zooms in from nothing like a zoom-in
/// picture (its tween in the scene's stash); otherwise it shows at once.
Image& createDialogPanel(App& app, Group& group, float width, float height, float x, float y,
                         double growMs = 0);

/// A text in the game's palette; align "L" anchors its left edge, "R" its right edge, else its centre.
Text& createText(Group* group, const std::string& text, float size, const std::string& font, float x, float y,
                 const std::string& align = "C", const std::optional<std::string>& colorCode = std::nullopt,
                 std::unique_ptr<Text>* owner = nullptr);

/// A single-line input field centred at (x, y); submit moves the keyboard focus to next or closes it.
TextField& createInputBox(App& app, float width, float height, float x, float y, bool secure, Group& group,
                          TextField* next = nullptr);

/// The text broken into lines no wider than width (canvas units; pass Global.screenWidth for the
/// canvas's width); nullptr for an empty text.
Group* autoWrappedText(Group& parent, const std::string& text, const std::string& font, float size,
                       Color color, float width);
/// The same, unattached (for measuring).
std::unique_ptr<Group> wrapText(const std::string& text, const std::string& font, float size, Color color,
                                float width);

/// Removes an object with everything inside it; nothing happens for nullptr.
void deleteObject(DisplayObject* object);

/// Cancels every tween of the scene and starts an empty list.
void clearTransitionsStash(App& app);
/// Cancels every timer of the scene and starts an empty list.
void removeTimers(App& app);

/// Shows the app-wide loading indicator unless one exists (then nothing at all happens).
void showLoading(App& app, const std::string& text = CONNECTING, std::function<void()> onTap = {},
                 bool removeOnTap = false, float baseSize = 36);
/// Fades the indicator out and removes it; nothing when there is none.
void removeLoading(App& app);

/// The dark grey backdrop behind everything.
void createBackground(App& app);

/// The plate colour of a picture-button colour code (nullopt: the image's own colours).
std::optional<Color> buttonColor(const std::optional<std::string>& code);
/// The colour of a text colour code.
Color textColor(const std::optional<std::string>& code);

/// 0..255 components as fractions.
Color color(float r, float g, float b);
/// Rounds halves towards plus infinity, to places decimals when places > 0.
double round(double value, int places = 0);
/// The text without leading and trailing whitespace.
std::string trim(const std::string& text);
/// The text with a lower-case ASCII first letter raised.
std::string firstToUpper(const std::string& text);
/// The text cut to its first maxCharacters characters (UTF-8; a character is never split).
std::string cutText(const std::string& text, size_t maxCharacters);

} // namespace mh
