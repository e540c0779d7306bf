#pragma once
// The play field that the game and the tutorial are played on, built the same way for both: the HUD
// with its four counter texts and, as its last child, the field group holding (in drawing order) the
// centre line and the middle sensor line with their bodies, the life markers, Pim and Tuk (entering and
// blinking), the two touch zones and the bonus bar. Also the desktop's keyboard halves.

#include "app/app.h"
#include "game/character.h"

#include <functional>
#include <memory>

namespace mh
{

/// Most lives a character can have (and life markers per side).
inline constexpr int MAX_LIVES = 5;

/// The pieces of a built play field; the view owns them, except the characters.
struct PlayField
{
    Group* hud = nullptr;
    Text* squaresText = nullptr;
    Text* starsText = nullptr;
    Text* timeText = nullptr;
    Text* levelText = nullptr;
    Group* field = nullptr;
    Group* markers = nullptr;
    Rect* leftZone = nullptr;
    Rect* rightZone = nullptr;
    Rect* bonusBar = nullptr;
    std::unique_ptr<Character> pim, tuk;
};

/// Builds the play field into view; onZone gets every touch on a zone with the zone's side (-1 left, +1
/// right). The characters draw from random (the run's generator).
PlayField buildPlayField(App& app, Group& view, std::function<bool(int side, const TouchEvent&)> onZone,
                         Random& random);

/// Desktop play: Left or A taps the middle of the left screen half, Right or L the right half, through
/// the same touch path as a finger (so a mirrored field takes them like taps). False for other keys.
bool tapHalfForKey(App& app, const KeyEvent& key);

} // namespace mh
