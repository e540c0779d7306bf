#pragma once
// Touch dispatch through the display tree.
//
//   | situation                         | who gets the event                                       |
//   | finger without focus              | listeners under the finger, top-most first, until one    |
//   |                                   | consumes it (children before the groups that hold them)  |
//   | finger with focus on an object    | only that object, until the finger lifts                  |
//   | focus taken by another object     | the old owner gets "cancelled", the new one what follows  |
// Every finger is its own touch; the mouse is finger 0.

#include "platform/core/display.h"

#include <functional>
#include <map>

namespace mh
{

class TouchDispatcher
{
public:
    explicit TouchDispatcher(Group& root)
        : root_(root)
    {
    }

    /// Delivers one touch (x, y in canvas units). Returns true when some listener consumed it.
    bool dispatch(int finger, TouchEvent::Phase phase, float x, float y);
    /// Gives all further events of the finger to object (nullptr clears the focus).
    /// The previous owner, if any and different, gets a "cancelled" event first.
    void setFocus(int finger, DisplayObject* object);
    DisplayObject* focus(int finger) const;
    /// Objects with a listener under a canvas point, top-most first.
    std::vector<DisplayObject*> hitTest(float x, float y) const;
    /// Ignores touches on objects inside this group (e.g. scenes during a change); nullptr for none.
    void setBlocked(const Group* blocked) { blocked_ = blocked; }
    /// Whether the object's shape (not only its bounds) contains the canvas point.
    static bool contains(const DisplayObject& object, float x, float y);

private:
    struct Finger
    {
        WeakRef<DisplayObject> focus;
        float xStart = 0, yStart = 0;
    };
    void collect(DisplayObject& object, const Affine& parentWorld, const Point* inParent,
                 bool listenerAbove, float x, float y, std::vector<DisplayObject*>& out, bool& any) const;
    Group& root_;
    std::map<int, Finger> fingers_;
    const Group* blocked_ = nullptr;
};

} // namespace mh
