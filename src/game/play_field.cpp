/*
 * Assembles the display objects, line bodies and characters of one play field, hands back pointers
 * to them, and turns key events into touches. buildPlayField inserts its pieces in drawing order,
 * so moving a block of it also changes what covers what. The zones pass their touches to the
 * caller's onZone, which decides what a tap does. tapHalfForKey feeds the engine a touch point
 * inside one half, so a key reaches the same zones.
 */
#include "game/play_field.h"

#include "game/patterns.h"
#include "toolkit/widgets.h"

#include <cctype>

namespace mh
{
namespace
{
// Fingers of the keyboard halves, far from any real finger's id, and the middles of the halves they tap
// (fractions of the canvas width).
constexpr int KEY_FINGER_LEFT = 9001, KEY_FINGER_RIGHT = 9002;
constexpr float KEY_TAP_LEFT = 0.25f, KEY_TAP_RIGHT = 0.75f;

const Color LINE_WHITE{0.97f, 0.97f, 0.98f, 1};
const Color MARKER_RED = color(200, 10, 10);
const Color BONUS_YELLOW = color(241, 197, 14);

// The filter decides what the line meets, and both directions must agree: FILTER_LINE {16, 3}
// meets FILTER_CHARACTER {1, 26} because 16 & 26 and 1 & 3 are both non-zero. It passes
// FILTER_PICKUP {8, 1}, since 16 & 1 is 0.
void addLineBody(App& app, Line& line, CollisionFilter filter, bool isSensor)
{
    BodySpec body;
    body.categoryBits = filter.categoryBits;
    body.maskBits = filter.maskBits;
    body.isSensor = isSensor;
    app.engine.physics().addBody(line, body);
}
} // namespace

PlayField buildPlayField(App& app, Group& view, std::function<bool(int side, const TouchEvent&)> onZone,
                         Random& random)
{
    const float W = app.Global.screenWidth, H = app.Global.screenHeight;
    PlayField pf;
    pf.hud = &view.insert(std::make_unique<Group>());
    pf.squaresText = &createText(pf.hud, "SQUARES: 0", 24, FONT7, 15, 20, "L", "W");
    pf.starsText = &createText(pf.hud, "STARS: 0", 24, FONT7, W - 15, 20, "R", "W");
    pf.timeText = &createText(pf.hud, "TIME: 0", 24, FONT7, 15, H - 15, "L", "W");
    pf.levelText = &createText(pf.hud, "LEVEL 1", 24, FONT7, W - 15, H - 15, "R", "W");

    pf.field = &pf.hud->insert(std::make_unique<Group>());
    pf.field->name = "playField";

    auto& centre = pf.field->insert(std::make_unique<Line>(Point{W / 2, 0}, Point{W / 2, H}, 10.0f));
    centre.color = LINE_WHITE;
    centre.name = "centreLine";
    addLineBody(app, centre, FILTER_LINE, false);

    pf.markers = &pf.field->insert(std::make_unique<Group>());
    for (int s : {SIDE_LEFT, SIDE_RIGHT})
    {
        for (int i = 1; i <= MAX_LIVES; ++i)
        {
            auto& m = pf.markers->insert(std::make_unique<Image>(SHAPE_GAME_HEART, 20.0f, 20.0f));
            m.color = MARKER_RED;
            // Markers run inward from the screen edges: with W = 480 the left ones stand at 25,
            // 52, 79, 106, 133 and the right ones at 455, 428, 401, 374, 347.
            m.x = s == SIDE_LEFT ? 25.0f + (i - 1) * 27.0f : W - 25.0f - (i - 1) * 27.0f;
            m.y = 45;
            // Ids 1 to 5 occur on both sides, so a marker is identified by its id together with
            // the "side" field.
            m.id = i;
            m.name = "lifeMarker";
            m.fields["side"] = s;
        }
    }

    auto& sensor = pf.field->insert(std::make_unique<Line>(Point{0, H / 2}, Point{W, H / 2}, 2.0f));
    sensor.color = Color{0.2f, 0.2f, 0.2f, 1};
    // Alpha hides the line but leaves its body in place; of the five filters, only the squares'
    // meets FILTER_SENSOR.
    sensor.alpha = 0;
    sensor.name = "sensor";
    addLineBody(app, sensor, FILTER_SENSOR, true);

    CharacterSpec pim;
    pim.side = SIDE_LEFT;
    pim.random = &random;
    pf.pim = std::make_unique<Character>(app, *pf.field, pim);
    CharacterSpec tuk;
    tuk.side = SIDE_RIGHT;
    tuk.random = &random;
    pf.tuk = std::make_unique<Character>(app, *pf.field, tuk);
    pf.pim->group().name = "pim";
    pf.tuk->group().name = "tuk";
    for (Character* c : {pf.pim.get(), pf.tuk.get()})
    {
        c->entrance();
        c->blink();
    }

    for (int s : {SIDE_LEFT, SIDE_RIGHT})
    {
        auto& zone = pf.field->insert(std::make_unique<Rect>(W / 2, H));
        zone.x = s == SIDE_LEFT ? W / 4 : W * 3 / 4;
        zone.y = H / 2;
        zone.alpha = 0; // never drawn, but it still takes touches
        zone.isHitTestable = true;
        zone.id = s;
        zone.name = s == SIDE_LEFT ? "zoneLeft" : "zoneRight";
        // Each zone keeps its own copy of onZone, because the parameter ends with this call.
        // Whatever the callback captures must live as long as the zones.
        zone.touch = [onZone, s](const TouchEvent& e) { return onZone(s, e); };
        (s == SIDE_LEFT ? pf.leftZone : pf.rightZone) = &zone;
    }

    pf.bonusBar = &pf.field->insert(std::make_unique<Rect>(10.0f, H));
    anchor::BottomCenter(*pf.bonusBar);
    pf.bonusBar->x = W / 2;
    pf.bonusBar->y = H;
    pf.bonusBar->color = BONUS_YELLOW;
    // The bar starts empty; anchored at its bottom centre on the lower screen edge, it grows
    // upward when given a height.
    pf.bonusBar->setHeight(0);
    pf.bonusBar->name = "bonusBar";
    return pf;
}

bool tapHalfForKey(App& app, const KeyEvent& key)
{
    std::string name = key.name;
    // The cast to unsigned char is needed because tolower is undefined for negative char values
    // other than EOF.
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    bool left = name == "left" || name == "a";
    bool right = name == "right" || name == "l";
    if (!left && !right)
        return false;
    // Separate finger ids let both keys be held at once without one's release ending the other's
    // touch.
    int finger = left ? KEY_FINGER_LEFT : KEY_FINGER_RIGHT;
    float x = app.Global.screenWidth * (left ? KEY_TAP_LEFT : KEY_TAP_RIGHT);
    app.engine.touch(finger, key.phase == "down" ? TouchEvent::Phase::Began : TouchEvent::Phase::Ended, x,
                     app.Global.screenHeight / 2);
    return true;
}

} // namespace mh
