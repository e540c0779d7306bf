#pragma once
// The display tree: groups own their children; every object has a position, rotation, scales, alpha,
// visibility, a tint or fill colour and an anchor point. Positions are canvas units, rotations degrees.
// Objects are drawn in child order (later children on top). Nothing here includes SDL.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace mh
{

/// A colour in fractions 0..1.
struct Color
{
    float r = 1, g = 1, b = 1, a = 1;
    bool operator==(const Color&) const = default;
};

struct Point
{
    float x = 0, y = 0;
};

/// Axis-aligned bounds; empty when xMin > xMax.
struct Bounds
{
    float xMin = 1, yMin = 1, xMax = 0, yMax = 0;
    bool empty() const { return xMin > xMax || yMin > yMax; }
    void add(Point p);
    bool contains(Point p) const { return p.x >= xMin && p.x <= xMax && p.y >= yMin && p.y <= yMax; }
};

/// A 2D affine map: x' = a·x + c·y + tx, y' = b·x + d·y + ty.
struct Affine
{
    float a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
    Point apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
    /// This map after `inner`: (this ∘ inner)(p) = this(inner(p)).
    Affine operator*(const Affine& inner) const;
    Affine inverse() const;
    static Affine fromParts(float x, float y, float rotationDeg, float xScale, float yScale);
};

enum class ObjectType
{
    Group,
    Image,
    Rect,
    Line,
    Text
};

const char* objectTypeName(ObjectType type);

class DisplayObject;
class Group;

/// A touch as a listener sees it. Coordinates are canvas units.
struct TouchEvent
{
    enum class Phase
    {
        Began,
        Moved,
        Ended,
        Cancelled
    };
    int id = 0; ///< finger id; the mouse is finger 0
    Phase phase = Phase::Began;
    float x = 0, y = 0;
    float xStart = 0, yStart = 0; ///< where this finger went down
    DisplayObject* target = nullptr;
};

const char* phaseName(TouchEvent::Phase phase);

/// Returns true when the touch is consumed (nothing below sees it).
using TouchListener = std::function<bool(const TouchEvent&)>;

/// A non-owning reference that becomes empty when the object is destroyed.
template <class T> class WeakRef
{
public:
    WeakRef() = default;
    explicit WeakRef(const std::shared_ptr<DisplayObject*>& slot)
        : slot_(slot)
        , object_(slot.get())
    {
    }
    T* get() const
    {
        // Objects live on one thread: a slot not yet expired still holds its object (or nullptr while
        // the object is being destroyed), so it is read without locking.
        return slot_.expired() ? nullptr : static_cast<T*>(*object_);
    }
    explicit operator bool() const { return get() != nullptr; }
    T* operator->() const { return get(); }

private:
    std::weak_ptr<DisplayObject*> slot_;
    DisplayObject* const* object_ = nullptr;
};

/// The world an object's physics body lives in (the physics backend's), told when the object goes.
class BodyWorld
{
public:
    virtual void objectDestroyed(DisplayObject& object) = 0;

protected:
    ~BodyWorld() = default;
};

/// An object's touch listener. Setting or clearing it keeps the tree's record of which groups hold
/// listeners, so a touch looks only where something listens.
class TouchSlot
{
public:
    explicit TouchSlot(DisplayObject& owner)
        : owner_(owner)
    {
    }
    TouchSlot(const TouchSlot&) = delete;
    TouchSlot& operator=(const TouchSlot&) = delete;
    TouchSlot& operator=(TouchListener listener);
    explicit operator bool() const { return static_cast<bool>(listener_); }
    /// The listener itself: copy it before calling, since a listener may destroy its own object.
    operator const TouchListener&() const { return listener_; }

private:
    DisplayObject& owner_;
    TouchListener listener_;
};

/// Base of every display object.
class DisplayObject
{
public:
    explicit DisplayObject(ObjectType type);
    virtual ~DisplayObject();
    DisplayObject(const DisplayObject&) = delete;
    DisplayObject& operator=(const DisplayObject&) = delete;

    ObjectType type() const { return type_; }
    Group* parent() const { return parent_; }

    float x = 0, y = 0;
    float rotation = 0; ///< degrees, clockwise on screen
    float xScale = 1, yScale = 1;
    float alpha = 1;
    bool isVisible = true;
    /// Which point of the content the position refers to, as fractions of width and height.
    float anchorX = 0.5f, anchorY = 0.5f;
    /// Tint of images, fill of rectangles, colour of lines and texts.
    Color color;
    /// Whether a transparent (alpha 0) object still takes touches.
    bool isHitTestable = false;

    std::string name;
    bool done = false;
    double id = 0;
    /// Free-form numeric fields a scene keeps on its objects.
    std::map<std::string, double> fields;

    /// Listener for touches on this object; empty means none.
    TouchSlot touch{*this};
    /// How many objects of this subtree (this one included) have a touch listener.
    size_t listenersInside() const { return listenersInside_; }

    /// Content size in local units before scaling (groups: their children's bounds).
    virtual float width() const { return width_; }
    virtual float height() const { return height_; }
    virtual void setWidth(float w) { width_ = w; }
    virtual void setHeight(float h) { height_ = h; }

    /// Bounds of the content in the object's own frame (before its transform).
    virtual Bounds localBounds() const;
    /// The object's transform within its parent.
    Affine localTransform() const;
    /// The object's transform to canvas coordinates.
    Affine worldTransform() const;
    /// Bounds of the object on the canvas.
    Bounds worldBounds() const;
    /// Alpha times every ancestor's alpha.
    float worldAlpha() const;
    /// Visible itself and every ancestor visible.
    bool worldVisible() const;

    void setAnchor(float ax, float ay)
    {
        anchorX = ax;
        anchorY = ay;
    }

    /// Removes the object from its parent and destroys it; the object must not be used afterwards.
    void removeSelf();

    template <class T = DisplayObject> WeakRef<T> weak() { return WeakRef<T>(slot_); }

    /// Physics body attached to this object, owned by the physics world (0 none).
    uint32_t bodyId = 0;
    BodyWorld* physics = nullptr;

protected:
    float width_ = 0, height_ = 0;

private:
    friend class Group;
    friend class TouchSlot;
    /// Adds delta to the listener count of this object and every group around it.
    void addListeners(ptrdiff_t delta);
    size_t listenersInside_ = 0;
    ObjectType type_;
    Group* parent_ = nullptr;
    mutable size_t indexHint_ = 0; // where the object last was among its parent's children
    std::shared_ptr<DisplayObject*> slot_;
};

/// An ordered container; owns its children.
class Group : public DisplayObject
{
public:
    Group();
    ~Group() override;

    template <class T> T& insert(std::unique_ptr<T> child)
    {
        T& ref = *child;
        insertAt(children_.size(), std::move(child));
        return ref;
    }
    void insertAt(size_t index, std::unique_ptr<DisplayObject> child);
    /// Takes the child out without destroying it. O(1): the place it leaves is closed up the next time
    /// the children are looked at, so removing many children in a row costs one pass.
    std::unique_ptr<DisplayObject> release(DisplayObject& child);
    /// Destroys the child.
    void remove(DisplayObject& child) { release(child); }
    void clear();
    void toFront(DisplayObject& child);
    void toBack(DisplayObject& child);

    size_t numChildren() const { return compacted().size(); }
    DisplayObject& child(size_t i) const { return *compacted()[i]; }
    const std::vector<std::unique_ptr<DisplayObject>>& children() const { return compacted(); }
    int indexOf(const DisplayObject& child) const;

    float width() const override;
    float height() const override;
    Bounds localBounds() const override;
    /// Total number of objects in this subtree, this group included.
    size_t countObjects() const;
    /// The children that hold a touch listener somewhere in their subtree, in child order.
    const std::vector<DisplayObject*>& listeningChildren() const;

    /// A group with anchorChildren true positions its content by its anchor like any other object;
    /// otherwise children keep their own coordinates (the group's origin is the children's origin).
    bool anchorChildren = false;
    /// When set, children are drawn only inside clip (local units, within any outer clip). The
    /// renderer clips to the clip's axis-aligned extent on the screen.
    bool clipChildren = false;
    /// The clipping rectangle in the frame the children are placed in.
    Bounds clip;

private:
    friend class DisplayObject;
    void setListening(DisplayObject& child, bool listening);
    mutable std::vector<DisplayObject*> listening_;
    mutable bool listeningInOrder_ = true; // false: a child joined the list and it needs sorting
    /// The children with the places of released ones closed up.
    std::vector<std::unique_ptr<DisplayObject>>& compacted() const;
    mutable std::vector<std::unique_ptr<DisplayObject>> children_;
    mutable size_t holes_ = 0; // released children not yet closed up (empty entries)
};

/// A picture loaded from a file under the resource folder (or an absolute path: a file the game
/// downloaded), drawn at the given size.
class Image : public DisplayObject
{
public:
    Image(std::string path, float w, float h);
    const std::string& path() const { return path_; }
    /// Optional mask image (white shows, black hides), the same size as the image.
    std::string maskPath;
    /// Nine-slice drawing: with an inset > 0 the picture's corners, inset units square on a picture made
    /// at pictureWidth × pictureHeight units, keep that size however the image is stretched; the edges
    /// stretch along their length and the middle both ways.
    void setNineSlice(float inset, float pictureWidth, float pictureHeight)
    {
        sliceInset = inset;
        slicePicture = {pictureWidth, pictureHeight};
    }
    float sliceInset = 0;
    Point slicePicture;

private:
    std::string path_;
};

/// A filled rectangle.
class Rect : public DisplayObject
{
public:
    Rect(float w, float h);
};

/// A straight line between two points of its own frame, of a given width.
class Line : public DisplayObject
{
public:
    Line(Point from, Point to, float strokeWidth);
    Point from, to;
    float strokeWidth;
    Bounds localBounds() const override;
};

/// Measures the width and height of a text in a font at a size (canvas units). Set by the renderer.
using TextMeasure = std::function<Point(const std::string& font, float size, const std::string& text)>;
/// Makes owner's measure (its renderer's) the one texts use while owner lives; an empty measure
/// withdraws it, and the measure of an owner still there serves again. Every engine measures the same
/// fonts alike, so engines side by side do not change each other's widths.
void setTextMeasure(const void* owner, TextMeasure measure);
Point measureText(const std::string& font, float size, const std::string& text);

/// A single line of text in a TTF font.
class Text : public DisplayObject
{
public:
    Text(std::string text, std::string font, float size);
    const std::string& text() const { return text_; }
    void setText(std::string text);
    const std::string& font() const { return font_; }
    float size() const { return size_; }
    float width() const override;
    float height() const override;
    void setWidth(float) override {}
    void setHeight(float) override {}

private:
    void measure() const;
    std::string text_, font_;
    float size_;
    mutable bool measured_ = false;
    mutable Point extent_;
};

/// The nine anchor operations.
namespace anchor
{
void TopLeft(DisplayObject& o);
void TopCenter(DisplayObject& o);
void TopRight(DisplayObject& o);
void CenterLeft(DisplayObject& o);
void Center(DisplayObject& o);
void CenterRight(DisplayObject& o);
void BottomLeft(DisplayObject& o);
void BottomCenter(DisplayObject& o);
void BottomRight(DisplayObject& o);
} // namespace anchor

/// Every object in the subtree, depth first in drawing order, including the root.
void forEachObject(DisplayObject& root, const std::function<void(DisplayObject&)>& fn);

} // namespace mh
