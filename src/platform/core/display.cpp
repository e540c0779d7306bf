/*
 * Builds the display tree that groups own: it places objects through affine maps, tracks where
 * touch listeners sit, and measures text. Positions, bounds and alpha are worked out on demand by
 * walking parent links, so nothing has to be refreshed when a field changes; only text extents are
 * cached. Releasing a child may leave an empty entry in its group, so code that needs real indices
 * goes through compacted(). Listener counts are kept for each subtree, and every insertion,
 * release or change of listener must carry its difference up to the root. Groups keep the matching
 * list of listening children and sort it only when it is read.
 */
#include "platform/core/display.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace mh
{

void Bounds::add(Point p)
{
    if (empty())
    {
        // The default limits (1 and 0) only mark emptiness, so the first point replaces them.
        // Merging instead would stretch a box holding just (5, 5) back to 0.
        xMin = xMax = p.x;
        yMin = yMax = p.y;
        return;
    }
    xMin = std::min(xMin, p.x);
    xMax = std::max(xMax, p.x);
    yMin = std::min(yMin, p.y);
    yMax = std::max(yMax, p.y);
}

Affine Affine::operator*(const Affine& m) const
{
    // The right-hand map applies first. With this = move by 10 and m = scale by 2, x = 3 becomes
    // 16; the other way round it would become 26.
    return {a * m.a + c * m.b, b * m.a + d * m.b,        a * m.c + c * m.d,
            b * m.c + d * m.d, a * m.tx + c * m.ty + tx, b * m.tx + d * m.ty + ty};
}

Affine Affine::inverse() const
{
    float det = a * d - b * c;
    // A map that flattens everything, such as one with a scale of 0, has no inverse. The all-zero
    // map returned then sends every point to (0, 0) and avoids dividing by zero.
    if (std::fabs(det) < 1e-12f)
        return {0, 0, 0, 0, 0, 0};
    float ia = d / det, ib = -b / det, ic = -c / det, id = a / det;
    return {ia, ib, ic, id, -(ia * tx + ic * ty), -(ib * tx + id * ty)};
}

Affine Affine::fromParts(float x, float y, float rotationDeg, float xScale, float yScale)
{
    float cs = 1, sn = 0;
    // Quarter turns exactly: cos 90° in floats is not 0, and a picture that is a hair off a quarter
    // turn is drawn through the interpolating copy.
    const float quarters = rotationDeg / 90.0f;
    if (rotationDeg != 0 && quarters == std::round(quarters))
    {
        static constexpr float COS[4] = {1, 0, -1, 0}, SIN[4] = {0, 1, 0, -1};
        // Brings any whole number of quarter turns into 0..3, negative ones too: -90° gives -1,
        // then 3, so cos 0 and sin -1. The fmod comes before the cast to keep large angles within
        // int.
        const int turn = ((static_cast<int>(std::fmod(quarters, 4.0f)) % 4) + 4) % 4;
        cs = COS[turn];
        sn = SIN[turn];
    }
    else if (rotationDeg != 0)
    {
        float rad = rotationDeg * 3.14159265358979f / 180.0f;
        cs = std::cos(rad);
        sn = std::sin(rad);
    }
    // Scale acts first, then rotation, then the move to (x, y).
    return {cs * xScale, sn * xScale, -sn * yScale, cs * yScale, x, y};
}

const char* objectTypeName(ObjectType type)
{
    switch (type)
    {
    case ObjectType::Group:
        return "group";
    case ObjectType::Image:
        return "image";
    case ObjectType::Rect:
        return "rect";
    case ObjectType::Line:
        return "line";
    case ObjectType::Text:
        return "text";
    }
    return "?";
}

const char* phaseName(TouchEvent::Phase phase)
{
    switch (phase)
    {
    case TouchEvent::Phase::Began:
        return "began";
    case TouchEvent::Phase::Moved:
        return "moved";
    case TouchEvent::Phase::Ended:
        return "ended";
    case TouchEvent::Phase::Cancelled:
        return "cancelled";
    }
    return "?";
}

DisplayObject::DisplayObject(ObjectType type)
    : type_(type)
    , slot_(std::make_shared<DisplayObject*>(this))
{
}

// Derived destructors have already run here, a group's children included. The slot is emptied
// before the physics world is told, so a weak reference read during that call yields null and not
// a half-destroyed object.
DisplayObject::~DisplayObject()
{
    *slot_ = nullptr;
    if (physics)
        physics->objectDestroyed(*this);
}

TouchSlot& TouchSlot::operator=(TouchListener listener)
{
    const bool had = static_cast<bool>(listener_);
    listener_ = std::move(listener);
    // Only a change between set and empty alters the counts; swapping one listener for another
    // leaves them alone.
    if (had != static_cast<bool>(listener_))
        owner_.addListeners(had ? -1 : 1);
    return *this;
}

void DisplayObject::addListeners(ptrdiff_t delta)
{
    for (DisplayObject* o = this; o; o = o->parent_)
    {
        const bool was = o->listenersInside_ > 0;
        o->listenersInside_ = static_cast<size_t>(static_cast<ptrdiff_t>(o->listenersInside_) + delta);
        const bool is = o->listenersInside_ > 0;
        // A parent lists a child once, however many listeners the child's subtree holds, so the
        // list changes only when the count leaves or reaches 0. Going from 1 to 2 touches no list.
        if (was != is && o->parent_)
            o->parent_->setListening(*o, is);
    }
}

void Group::setListening(DisplayObject& child, bool listening)
{
    if (listening)
    {
        listening_.push_back(&child);
        listeningInOrder_ = false;
    }
    else
        std::erase(listening_, &child);
}

// The result is the live list, not a copy: setting a listener or moving a child while iterating
// can change it.
const std::vector<DisplayObject*>& Group::listeningChildren() const
{
    if (!listeningInOrder_)
    {
        // One pass over the children puts them back in order (taking one out keeps the order).
        listening_.clear();
        for (const auto& c : compacted())
            if (c->listenersInside_ > 0)
                listening_.push_back(c.get());
        listeningInOrder_ = true;
    }
    return listening_;
}

Bounds DisplayObject::localBounds() const
{
    float w = width(), h = height();
    Bounds b;
    b.add({0, 0});
    b.add({w, h});
    return b;
}

Affine DisplayObject::localTransform() const
{
    Affine m = Affine::fromParts(x, y, rotation, xScale, yScale);
    // The anchor point of the content sits at the position.
    bool anchored = type_ != ObjectType::Group || static_cast<const Group*>(this)->anchorChildren;
    // Lines are left out because their end points already lie in their own frame. For a 100 × 40
    // image anchored at its centre the content moves by (-50, -20) before scaling and rotation, so
    // it turns about its anchor.
    if (anchored && type_ != ObjectType::Line)
    {
        Bounds b = localBounds();
        if (!b.empty())
        {
            float ax = b.xMin + anchorX * (b.xMax - b.xMin);
            float ay = b.yMin + anchorY * (b.yMax - b.yMin);
            m = m * Affine{1, 0, 0, 1, -ax, -ay};
        }
    }
    return m;
}

Affine DisplayObject::worldTransform() const
{
    Affine m = localTransform();
    for (const Group* p = parent_; p; p = p->parent())
        m = p->localTransform() * m;
    return m;
}

Bounds DisplayObject::worldBounds() const
{
    Bounds local = localBounds();
    Bounds out;
    if (local.empty())
        return out;
    // All four corners are needed because rotation can make any of them the extreme one. A 100 ×
    // 100 square turned by 45° gets bounds about 141 wide.
    Affine m = worldTransform();
    out.add(m.apply({local.xMin, local.yMin}));
    out.add(m.apply({local.xMax, local.yMin}));
    out.add(m.apply({local.xMin, local.yMax}));
    out.add(m.apply({local.xMax, local.yMax}));
    return out;
}

float DisplayObject::worldAlpha() const
{
    float a = alpha;
    for (const Group* p = parent_; p; p = p->parent())
        a *= p->alpha;
    return a;
}

bool DisplayObject::worldVisible() const
{
    if (!isVisible)
        return false;
    for (const Group* p = parent_; p; p = p->parent())
        if (!p->isVisible)
            return false;
    return true;
}

// Without a parent this does nothing, and whoever holds the object still owns it.
void DisplayObject::removeSelf()
{
    if (parent_)
        parent_->remove(*this);
}

Group::Group()
    : DisplayObject(ObjectType::Group)
{
}

Group::~Group()
{
    clear();
}

// Closes the empty entries left by release() and renumbers the hints. It does so even from const
// methods, so an index or iterator into children_ taken earlier may no longer fit.
std::vector<std::unique_ptr<DisplayObject>>& Group::compacted() const
{
    if (holes_ > 0)
    {
        std::erase_if(children_, [](const auto& c) { return !c; });
        holes_ = 0;
        for (size_t i = 0; i < children_.size(); ++i)
            children_[i]->indexHint_ = i;
    }
    return children_;
}

void Group::insertAt(size_t index, std::unique_ptr<DisplayObject> child)
{
    assert(child && !child->parent_);
    auto& children = compacted();
    child->parent_ = this;
    // Callers may pass a size that still counted empty entries. With three entries, one of them
    // empty, index 3 becomes 2, which is the end.
    index = std::min(index, children.size());
    child->indexHint_ = index;
    DisplayObject& placed = *child;
    children.insert(children.begin() + static_cast<long>(index), std::move(child));
    // The child's own count already includes its listeners, so the addition starts at this group.
    // That bypasses setListening() for the child, hence the direct push. The list stays in order
    // only if the child went in last.
    if (const size_t listeners = placed.listenersInside_)
    {
        listening_.push_back(&placed);
        listeningInOrder_ = listeningInOrder_ && index + 1 == children.size();
        addListeners(static_cast<ptrdiff_t>(listeners));
    }
}

std::unique_ptr<DisplayObject> Group::release(DisplayObject& child)
{
    if (child.parent_ != this)
        return nullptr;
    // The hint is right unless something was put in front of the child since it was placed.
    size_t i = child.indexHint_;
    // The hint is checked against the pointer, so a stale one costs a search but never picks the
    // wrong child.
    if (i >= children_.size() || children_[i].get() != &child)
    {
        auto it =
            std::find_if(children_.begin(), children_.end(), [&](auto& c) { return c.get() == &child; });
        if (it == children_.end())
            return nullptr;
        i = static_cast<size_t>(it - children_.begin());
    }
    auto owned = std::move(children_[i]);
    // Other entries are not shifted, so the siblings' hints stay true. Releasing B from A, B, C
    // leaves A, empty, C.
    if (i + 1 == children_.size())
        children_.pop_back();
    else
        ++holes_;
    // The subtree keeps its own count, ready for insertAt() to add it elsewhere; only this group
    // and those around it lose it.
    if (const size_t listeners = owned->listenersInside_)
    {
        std::erase(listening_, owned.get());
        addListeners(-static_cast<ptrdiff_t>(listeners));
    }
    owned->parent_ = nullptr;
    return owned;
}

void Group::clear()
{
    // Children go last first, so that no child outlives a sibling it was drawn above.
    auto& children = compacted();
    if (!listening_.empty())
    {
        listening_.clear();
        listeningInOrder_ = true;
        // Leaves just this group's own listener in the count: with 5 inside, one of them its own,
        // the change is 1 - 5 = -4. It is done here because destroying a child does not adjust any
        // counts.
        addListeners(static_cast<ptrdiff_t>(touch ? 1 : 0) - static_cast<ptrdiff_t>(listenersInside_));
    }
    while (!children.empty())
    {
        // The child leaves the list and loses its parent link before it is destroyed at the end of
        // the pass, so its destructor cannot reach this group through either.
        auto owned = std::move(children.back());
        children.pop_back();
        owned->parent_ = nullptr;
    }
}

int Group::indexOf(const DisplayObject& child) const
{
    auto& children = compacted();
    if (child.parent_ == this && child.indexHint_ < children.size() &&
        children[child.indexHint_].get() == &child)
        return static_cast<int>(child.indexHint_);
    for (size_t i = 0; i < children.size(); ++i)
        if (children[i].get() == &child)
            return static_cast<int>(i);
    return -1;
}

void Group::toFront(DisplayObject& child)
{
    // The object stays alive in between, so weak references to it hold. An object that is not a
    // child of this group is left where it is.
    if (auto owned = release(child))
        insertAt(children_.size(), std::move(owned));
}

void Group::toBack(DisplayObject& child)
{
    if (auto owned = release(child))
        insertAt(0, std::move(owned));
}

Bounds Group::localBounds() const
{
    Bounds out;
    // Hidden children count and the clip is ignored. Nothing is cached, so each call walks the
    // whole subtree.
    for (auto& c : compacted())
    {
        Bounds cb = c->localBounds();
        if (cb.empty())
            continue;
        Affine m = c->localTransform();
        out.add(m.apply({cb.xMin, cb.yMin}));
        out.add(m.apply({cb.xMax, cb.yMin}));
        out.add(m.apply({cb.xMin, cb.yMax}));
        out.add(m.apply({cb.xMax, cb.yMax}));
    }
    return out;
}

float Group::width() const
{
    Bounds b = localBounds();
    return b.empty() ? 0 : b.xMax - b.xMin;
}

float Group::height() const
{
    Bounds b = localBounds();
    return b.empty() ? 0 : b.yMax - b.yMin;
}

size_t Group::countObjects() const
{
    size_t n = 1;
    for (auto& c : compacted())
        n += c->type() == ObjectType::Group ? static_cast<const Group&>(*c).countObjects() : 1;
    return n;
}

Image::Image(std::string path, float w, float h)
    : DisplayObject(ObjectType::Image)
    , path_(std::move(path))
{
    width_ = w;
    height_ = h;
}

Rect::Rect(float w, float h)
    : DisplayObject(ObjectType::Rect)
{
    width_ = w;
    height_ = h;
}

Line::Line(Point f, Point t, float sw)
    : DisplayObject(ObjectType::Line)
    , from(f)
    , to(t)
    , strokeWidth(sw)
{
    width_ = std::fabs(t.x - f.x);
    height_ = std::fabs(t.y - f.y);
}

Bounds Line::localBounds() const
{
    Bounds b;
    // Half the stroke is added on every side, past the ends too: (0, 0) to (100, 0) at width 4
    // gives x -2..102 and y -2..2.
    float half = strokeWidth / 2;
    b.add({std::min(from.x, to.x) - half, std::min(from.y, to.y) - half});
    b.add({std::max(from.x, to.x) + half, std::max(from.y, to.y) + half});
    return b;
}

namespace
{
std::vector<std::pair<const void*, TextMeasure>>& textMeasures()
{
    static std::vector<std::pair<const void*, TextMeasure>> measures;
    return measures;
}
} // namespace

void setTextMeasure(const void* owner, TextMeasure measure)
{
    auto& all = textMeasures();
    // Removing the old entry first puts the owner's new measure last, and measureText() uses the
    // last one. Extents that texts have already cached are not reset here.
    std::erase_if(all, [owner](const auto& m) { return m.first == owner; });
    if (measure)
        all.emplace_back(owner, std::move(measure));
}

Point measureText(const std::string& font, float size, const std::string& text)
{
    if (!textMeasures().empty())
        return textMeasures().back().second(font, size, text);
    // Without a renderer: a plain estimate, so layout code still runs.
    return {0.5f * size * static_cast<float>(text.size()), size * 1.2f};
}

Text::Text(std::string text, std::string font, float size)
    : DisplayObject(ObjectType::Text)
    , text_(std::move(text))
    , font_(std::move(font))
    , size_(size)
{
}

void Text::setText(std::string text)
{
    // An unchanged text keeps its measured extent, so setting the same text every frame costs no
    // new measurement.
    if (text == text_)
        return;
    text_ = std::move(text);
    measured_ = false;
}

void Text::measure() const
{
    if (measured_)
        return;
    extent_ = measureText(font_, size_, text_);
    measured_ = true;
}

float Text::width() const
{
    measure();
    return extent_.x;
}

float Text::height() const
{
    measure();
    return extent_.y;
}

namespace anchor
{
void TopLeft(DisplayObject& o)
{
    o.setAnchor(0, 0);
}
void TopCenter(DisplayObject& o)
{
    o.setAnchor(0.5f, 0);
}
void TopRight(DisplayObject& o)
{
    o.setAnchor(1, 0);
}
void CenterLeft(DisplayObject& o)
{
    o.setAnchor(0, 0.5f);
}
void Center(DisplayObject& o)
{
    o.setAnchor(0.5f, 0.5f);
}
void CenterRight(DisplayObject& o)
{
    o.setAnchor(1, 0.5f);
}
void BottomLeft(DisplayObject& o)
{
    o.setAnchor(0, 1);
}
void BottomCenter(DisplayObject& o)
{
    o.setAnchor(0.5f, 1);
}
void BottomRight(DisplayObject& o)
{
    o.setAnchor(1, 1);
}
} // namespace anchor

void forEachObject(DisplayObject& root, const std::function<void(DisplayObject&)>& fn)
{
    // The callback must not destroy the object it is given, since its type and children are read
    // afterwards. Children are fetched by index on each pass, so removing an earlier sibling makes
    // the walk skip one.
    fn(root);
    if (root.type() == ObjectType::Group)
    {
        auto& g = static_cast<Group&>(root);
        for (size_t i = 0; i < g.numChildren(); ++i)
            forEachObject(g.child(i), fn);
    }
}

} // namespace mh
