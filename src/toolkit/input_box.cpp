#include "platform/text_field.h"
#include "toolkit/widgets.h"

namespace mh
{

TextField& createInputBox(App& app, float width, float height, float x, float y, bool secure, Group& group,
                          TextField* next)
{
    auto field = std::make_unique<TextField>(app.engine, width, height, FONT7);
    TextField& f = *field;
    f.x = x;
    f.y = y;
    f.setSecure(secure);
    if (next)
        f.next = next->weak<TextField>();
    group.insert(std::move(field));
    return f;
}

} // namespace mh
