/*
 * Builds the menus' shared pieces and attaches them to a parent group, which takes ownership of
 * the lines and touch areas. The touch areas and buttons also carry the caller's touch handler.
 */
#include "menus/menu_widgets.h"

#include "toolkit/widgets.h"

namespace mh
{

void addMenuLine(Group& parent, float x1, float x2, float y, float width)
{
    auto line = std::make_unique<Line>(Point{x1, y}, Point{x2, y}, width);
    line->color = {0.97f, 0.97f, 0.98f, 1};
    parent.insert(std::move(line));
}

void addTouchArea(Group& parent, const std::string& name, float x, float y, float w, float h,
                  TouchListener handler)
{
    auto area = std::make_unique<Rect>(w, h);
    area->x = x;
    area->y = y;
    area->alpha = 0;
    // An alpha of 0 would normally take the rectangle out of hit testing as well; this flag keeps
    // it touchable while invisible.
    area->isHitTestable = true;
    area->name = name;
    area->touch = std::move(handler);
    parent.insert(std::move(area));
}

Group& slideInButton(App& app, Group& parent, const TouchListener& handler, const char* shape,
                     const char* icon, float size, float x, float y, const char* colorCode, float startX,
                     double delay, float rotation)
{
    // One size serves as width and height, and startY equals y, so the slide is purely horizontal.
    // With a delay of 900, a button reaches its place at 1700 ms.
    return createPictureButton(app, {.parent = &parent,
                                     .listener = handler,
                                     .shape = shape,
                                     .icon = icon,
                                     .width = size,
                                     .height = size,
                                     .x = x,
                                     .y = y,
                                     .colorCode = std::string(colorCode),
                                     .startX = startX,
                                     .startY = y,
                                     .time = 800,
                                     .delay = delay,
                                     .rotation = rotation});
}

} // namespace mh
