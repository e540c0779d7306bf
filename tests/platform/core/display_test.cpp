/*
 * Builds small display trees and checks where their objects land on the stage and who owns them.
 * The geometry tests compare corners and bounds with fixed positions, up through nested groups
 * that mirror, turn and shift, and back through the inverse transform. The tree tests remove,
 * release and reorder children and watch lifetimes through WeakRef, because a plain reference
 * dangles once its object is destroyed. A group owns its children through unique_ptr, and insert
 * returns a reference into the tree, so the group has to outlive that reference's use.
 */
#include "platform/core/display.h"
#include "platform/backends/video/renderer.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace mh
{
namespace
{

constexpr float kEps = 1e-3f;

void expectBounds(const Bounds& b, float xMin, float yMin, float xMax, float yMax)
{
    EXPECT_NEAR(b.xMin, xMin, kEps);
    EXPECT_NEAR(b.yMin, yMin, kEps);
    EXPECT_NEAR(b.xMax, xMax, kEps);
    EXPECT_NEAR(b.yMax, yMax, kEps);
}

/// stage → mirrored group (100, 200, xScale -1) → group rotated 90° at (10, 0) → 20×10 rect, top-left
/// anchored.
struct MirroredScene
{
    // The stage owns the whole subtree; the three pointers hold as long as this struct lives and
    // nothing is taken out of it.
    Group stage;
    Group* mirrored;
    Group* rotated;
    Rect* rect;

    MirroredScene()
    {
        mirrored = &stage.insert(std::make_unique<Group>());
        mirrored->x = 100;
        mirrored->y = 200;
        mirrored->xScale = -1;
        rotated = &mirrored->insert(std::make_unique<Group>());
        rotated->x = 10;
        rotated->rotation = 90;
        rect = &rotated->insert(std::make_unique<Rect>(20, 10));
        anchor::TopLeft(*rect);
    }
};

TEST(DisplayTransform, NestedMirrorAndRotationComposeInnerFirst)
{
    MirroredScene s;
    // Rotating 90° clockwise turns +x into +y; the mirror then flips x about the group's origin.
    struct Case
    {
        Point local, world;
    };
    // Traced for (20, 10): the turn gives (-10, 20), the shift by (10, 0) gives (0, 20), the
    // mirror leaves x at 0, and adding (100, 200) gives (100, 220).
    const std::vector<Case> cases = {
        {{0, 0}, {90, 200}},
        {{20, 0}, {90, 220}},
        {{0, 10}, {100, 200}},
        {{20, 10}, {100, 220}},
    };
    Affine m = s.rect->worldTransform();
    Affine back = m.inverse();
    for (const Case& c : cases)
    {
        Point w = m.apply(c.local);
        EXPECT_NEAR(w.x, c.world.x, kEps) << c.local.x << "," << c.local.y;
        EXPECT_NEAR(w.y, c.world.y, kEps) << c.local.x << "," << c.local.y;
        Point l = back.apply(c.world);
        EXPECT_NEAR(l.x, c.local.x, kEps);
        EXPECT_NEAR(l.y, c.local.y, kEps);
    }
    expectBounds(s.rect->worldBounds(), 90, 200, 100, 220);
}

TEST(DisplayTransform, QuarterTurnsAreExactAndOtherAnglesAreNot)
{
    struct Case
    {
        float rotation, cs, sn;
    };
    // Angles count modulo 360: -630 + 720 = 90, so that row matches the first one.
    const std::vector<Case> cases = {{90, 0, 1},   {-90, 0, -1}, {180, -1, 0},
                                     {270, 0, -1}, {-630, 0, 1}, {720, 1, 0}};
    for (const Case& c : cases)
    {
        // Unequal scales show which axis an entry belongs to: a and b carry the x scale 2, c and d
        // the y scale 3. A zero sine can make c a negative zero, which still compares equal to 0.
        Affine m = Affine::fromParts(0, 0, c.rotation, 2, 3);
        EXPECT_EQ(m.a, 2 * c.cs) << c.rotation;
        EXPECT_EQ(m.b, 2 * c.sn) << c.rotation;
        EXPECT_EQ(m.c, -3 * c.sn) << c.rotation;
        EXPECT_EQ(m.d, 3 * c.cs) << c.rotation;
    }
    Affine tilted = Affine::fromParts(0, 0, 90.5f, 1, 1);
    EXPECT_NE(tilted.a, 0);
}

TEST(RendererAngles, AnglesWithinAHairOfAQuarterTurnBecomeThatTurn)
{
    struct Case
    {
        double in, out;
    };
    // Snapped angles come back wrapped, so -90.0000025 gives 270 and 449.9999 gives 90. Other
    // angles pass through unwrapped: -45 stays -45. An error of 0.0001 still snaps, one of 0.01
    // does not.
    const std::vector<Case> cases = {
        {0, 0},      {2e-5, 0},      {-2e-5, 0},   {90.0000025, 90}, {-90.0000025, 270}, {179.99999, 180},
        {-180, 180}, {449.9999, 90}, {0.01, 0.01}, {89.5, 89.5},     {-45, -45}};
    for (const Case& c : cases)
        EXPECT_EQ(snapToQuarterTurn(c.in), c.out) << c.in;
}

TEST(DisplayTransform, GroupBoundsAreTheUnionOfTransformedChildren)
{
    MirroredScene s;
    // In the mirrored group's own frame (before its mirror) the rotated rect spans x 0..10, y 0..20.
    expectBounds(s.mirrored->localBounds(), 0, 0, 10, 20);
    expectBounds(s.mirrored->worldBounds(), 90, 200, 100, 220);
    // A new rect is anchored at its centre, so 4×4 at (30, 40) spans x 28..32 and y 38..42; joined
    // with 0..10 by 0..20 that makes 0..32 by 0..42.
    auto& other = s.mirrored->insert(std::make_unique<Rect>(4, 4));
    other.x = 30;
    other.y = 40;
    expectBounds(s.mirrored->localBounds(), 0, 0, 32, 42);
    EXPECT_NEAR(s.mirrored->width(), 32, kEps);
    EXPECT_NEAR(s.mirrored->height(), 42, kEps);
    // The count includes the stage itself: stage, two groups and two rects.
    EXPECT_EQ(s.stage.countObjects(), 5u);
}

TEST(DisplayTransform, GroupWithAnchorChildrenPlacesItsContentByTheAnchor)
{
    Group g;
    auto& r = g.insert(std::make_unique<Rect>(40, 20));
    anchor::TopLeft(r);
    r.x = 10;
    r.y = 10;
    g.x = 100;
    g.y = 100;
    expectBounds(g.worldBounds(), 110, 110, 150, 130);
    g.anchorChildren = true;
    // The 40×20 content is now centred on (100, 100), giving 80..120 by 90..110. The child's own
    // offset of 10, which showed in the bounds before, no longer matters.
    anchor::Center(g);
    expectBounds(g.worldBounds(), 80, 90, 120, 110);
}

TEST(DisplayAnchor, EachAnchorOperationPutsThatPointAtThePosition)
{
    struct Case
    {
        const char* name;
        void (*apply)(DisplayObject&);
        float xMin, yMin;
    };
    // A 40×20 rectangle at (100, 50).
    const std::vector<Case> cases = {
        {"TopLeft", anchor::TopLeft, 100, 50},        {"TopCenter", anchor::TopCenter, 80, 50},
        {"TopRight", anchor::TopRight, 60, 50},       {"CenterLeft", anchor::CenterLeft, 100, 40},
        {"Center", anchor::Center, 80, 40},           {"CenterRight", anchor::CenterRight, 60, 40},
        {"BottomLeft", anchor::BottomLeft, 100, 30},  {"BottomCenter", anchor::BottomCenter, 80, 30},
        {"BottomRight", anchor::BottomRight, 60, 30},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Rect r(40, 20);
        r.x = 100;
        r.y = 50;
        c.apply(r);
        expectBounds(r.worldBounds(), c.xMin, c.yMin, c.xMin + 40, c.yMin + 20);
    }
}

TEST(DisplayTree, RemoveSelfDestroysTheObjectAndItsSubtree)
{
    Group stage;
    auto& g = stage.insert(std::make_unique<Group>());
    auto& inner = g.insert(std::make_unique<Rect>(1, 1));
    auto& sibling = stage.insert(std::make_unique<Rect>(1, 1));
    WeakRef<Group> gRef = g.weak<Group>();
    WeakRef<Rect> innerRef = inner.weak<Rect>();
    WeakRef<Rect> siblingRef = sibling.weak<Rect>();
    ASSERT_EQ(gRef.get(), &g);

    // From here on g and inner dangle, so their fate can be asked only of the weak references.
    g.removeSelf();

    EXPECT_FALSE(gRef);
    EXPECT_FALSE(innerRef);
    EXPECT_EQ(siblingRef.get(), &sibling);
    ASSERT_EQ(stage.numChildren(), 1u);
    EXPECT_EQ(&stage.child(0), &sibling);
}

TEST(DisplayTree, ReleaseHandsOverOwnershipWithoutDestroying)
{
    Group a, b;
    auto& r = a.insert(std::make_unique<Rect>(1, 1));
    WeakRef<Rect> ref = r.weak<Rect>();
    b.insert(a.release(r));
    EXPECT_EQ(ref.get(), &r);
    EXPECT_EQ(r.parent(), &b);
    EXPECT_EQ(a.numChildren(), 0u);
    // r now belongs to b, so a has nothing to hand over and must not take it from there.
    EXPECT_EQ(a.release(r), nullptr);
}

TEST(DisplayTree, ChildrenTakenOutInARowLeaveTheOthersInOrder)
{
    // Taking children out only marks their places; whatever looks at the group next sees them gone.
    Group g;
    std::vector<Rect*> kids;
    for (int i = 0; i < 8; ++i)
    {
        kids.push_back(&g.insert(std::make_unique<Rect>(1, 1)));
        kids.back()->id = i;
    }
    auto ids = [&]
    {
        std::vector<int> out;
        for (size_t i = 0; i < g.numChildren(); ++i)
            out.push_back(static_cast<int>(g.child(i).id));
        return out;
    };
    // remove destroys the child, which leaves kids[0] and kids[3] dangling; kids[5] lives on in
    // taken.
    g.remove(*kids[0]);
    g.remove(*kids[3]);
    auto taken = g.release(*kids[5]);
    EXPECT_EQ(taken.get(), kids[5]);
    EXPECT_EQ(taken->parent(), nullptr);
    EXPECT_EQ(g.release(*kids[5]), nullptr);
    EXPECT_EQ(ids(), (std::vector<int>{1, 2, 4, 6, 7}));
    EXPECT_EQ(g.indexOf(*kids[4]), 2);

    // Places shift with insertions in front; later removals still find their child.
    g.insertAt(0, std::move(taken));
    // The front is the end of the list. From 5 1 2 4 6 7 this makes 5 2 4 6 7 1; removing 7 and
    // sending 6 to the back gives 6 5 2 4 1, and removing 2 leaves 6 5 4 1.
    g.toFront(*kids[1]);
    g.remove(*kids[7]);
    g.toBack(*kids[6]);
    g.remove(*kids[2]);
    EXPECT_EQ(ids(), (std::vector<int>{6, 5, 4, 1}));
    g.clear();
    EXPECT_EQ(g.numChildren(), 0u);
}

} // namespace
} // namespace mh
