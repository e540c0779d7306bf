#include "platform/engine/text_field.h"
#include "toolkit/widgets.h"

namespace mh
{

TextField& createInputBox(App& app, float width, float height, float x, float y, bool secure, Group& group,
                          TextField* next)
{
    auto field = std::make_unique<TextField>(app.engine, width, height, FONT7);
    TextField& f = *field;
    // The field's frame starts at its top-left corner.
    f.x = x - width / 2;
    f.y = y - height / 2;
    f.setSecure(secure);
    // The game's rounded plate, its corners kept at any size.
    f.setBoxPicture(SHAPE_SQUARE, PLATE_CORNER, 100, 100);
    if (next)
        f.next = next->weak<TextField>();
    group.insert(std::move(field));
    return f;
}

} // namespace mh
