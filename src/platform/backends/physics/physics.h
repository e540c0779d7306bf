#pragma once
// Zero-gravity 2D physics over Box2D. Bodies are attached to display objects. By default the display
// object drives its body (tweens move objects; each step moves the bodies to where their objects are);
// after a force is applied, the body drives its object instead. Contacts are collected during the step
// and delivered after it, never from inside Box2D.

#include "platform/core/display.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace mh
{

/// Shape and filter of a body. Sizes are canvas units; 0 means "take the object's size".
struct BodySpec
{
    enum class Shape
    {
        Circle,
        Box
    };
    Shape shape = Shape::Box;
    float radius = 0;
    float width = 0, height = 0;
    uint16_t categoryBits = 0x0001;
    uint16_t maskBits = 0xFFFF;
    bool isSensor = false;
};

/// A contact between two bodies' objects, delivered after the step.
struct ContactEvent
{
    enum class Phase
    {
        Began,
        Ended
    };
    Phase phase = Phase::Began;
    WeakRef<DisplayObject> object1, object2;
};

using ContactListener = std::function<void(const ContactEvent&)>;

class Physics : public BodyWorld
{
public:
    /// pixelsPerMetre: canvas units per Box2D metre (Box2D caps movement at 2 m a step).
    explicit Physics(float pixelsPerMetre = 50);
    ~Physics();
    Physics(const Physics&) = delete;
    Physics& operator=(const Physics&) = delete;

    /// Attaches a dynamic body at the object's current canvas position; replaces any body it had.
    void addBody(DisplayObject& object, const BodySpec& setup);
    /// Destroys the object's body (nothing when it has none). Destroying the object does this too.
    void removeBody(DisplayObject& object);
    void setSensor(DisplayObject& object, bool isSensor);
    /// Applies a force (canvas units) at a canvas point; from then on the body drives the object.
    void applyForce(DisplayObject& object, float fx, float fy, float px, float py);
    bool hasBody(const DisplayObject& object) const;
    size_t bodyCount() const;
    /// Starts a new, empty world when no body is left (false otherwise): what happens in it from then on
    /// does not depend on the bodies that came and went before (Box2D's tree and lists keep their
    /// history, and the order in which it solves contacts follows it).
    bool startAfresh();
    /// A hash of every body's place, turn and speed (in the order they were made): two worlds that
    /// step alike keep equal hashes, to the last bit.
    uint32_t stateHash() const;

    /// Moves object-driven bodies to their objects, steps the world, moves body-driven objects to
    /// their bodies and delivers the contacts of this step to the listeners.
    void step(float seconds);

    /// Listeners get every contact event after each step, in registration order. Returns an id.
    int addListener(ContactListener listener);
    void removeListener(int id);

    /// Internal: called by a display object's destructor.
    void objectDestroyed(DisplayObject& object) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace mh
