/*
 * Describes how a menu character looks and hops, then keeps it hopping through a timer that renews
 * itself. The timer holds a plain pointer, so the character must outlive it or the timers must be
 * removed first.
 */
#include "menus/menu_characters.h"

namespace mh
{

namespace
{
constexpr double HOP_SPEED = 100; // T = 0.7 · 100 = 70 ms
} // namespace

CharacterSpec menuCharacterSpec(App& app, int side, float x, float y, float rotation, float restLine,
                                bool newBest)
{
    CharacterSpec setup;
    setup.side = side;
    setup.x = x;
    setup.y = y;
    setup.rotation = rotation;
    setup.withBody = false;
    setup.traceStates = false;
    setup.landingSound = false;
    setup.alongY = true;
    setup.origin = restLine;
    setup.direction = -1;
    setup.rest = 0;
    setup.top = 60;
    setup.landing = -7;
    setup.spinChance = 2;
    setup.alwaysSpin = newBest;
    if (newBest)
        setup.trickSound = [&app]
        {
            // Draws 1 to 7: 1 to 4 pick the record sound of that number, while 5 to 7 pick salto
            // sounds 1 to 3, so 6 gives sndSalto[2].
            int k = app.random.between(1, 7);
            return k <= 4 ? app.Sound.sndRecord[static_cast<size_t>(k)]
                          : app.Sound.sndSalto[static_cast<size_t>(k - 4)];
        };
    return setup;
}

void keepHopping(App& app, Character& character, bool newBest)
{
    const int boost = newBest ? 500 : 0;
    character.jump(HOP_SPEED);
    Character* who = &character;
    app.stashTimer(app.random.between(2000 - boost, 3000 - boost),
                   [&app, who, newBest] { keepHopping(app, *who, newBest); });
}

} // namespace mh
