#pragma once
// Pieces the main menu and the result scene share: their white rules, invisible touch areas over
// texts, and the picture buttons that slide in along a row.

#include "app/app.h"

#include <string>

namespace mh
{

/// A horizontal white rule from x1 to x2 at y.
void addMenuLine(Group& parent, float x1, float x2, float y, float width);
/// An invisible rectangle centred at (x, y) that takes touches (over a text that acts like a button).
void addTouchArea(Group& parent, const std::string& name, float x, float y, float w, float h,
                  TouchListener handler);
/// A square or round picture button that slides in from startX on its row over 800 ms after delay.
Group& slideInButton(App& app, Group& parent, const TouchListener& handler, const char* shape,
                     const char* icon, float size, float x, float y, const char* colorCode, float startX,
                     double delay, float rotation);

} // namespace mh
