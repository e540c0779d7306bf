/*
 * Exercises a physics world bound to a tree of display objects, through the object properties and
 * contact events that callers can observe. The fixture records each contact event it is sent; a
 * test places objects under the stage, gives them bodies, steps the world and then counts records
 * or reads positions back. Body shapes are not inspected directly but sampled by dropping in a
 * small probe body and looking for a contact. Nothing is reported until a step runs, so changes to
 * objects, bodies or listeners are followed by a step before they are judged.
 */
#include "platform/backends/physics/physics.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace mh
{
namespace
{

using Phase = ContactEvent::Phase;
// One simulated sixtieth of a second, so 60 steps make a second. The float literal matters:
// integer 1 / 60 would be zero.
constexpr float kStep = 1.0f / 60;

/// A contact as a listener saw it.
struct Seen
{
    Phase phase;
    // Raw addresses, kept for comparison only. A record can outlast its objects, so these must not
    // be dereferenced.
    DisplayObject* a;
    DisplayObject* b;
};

/// The canvas position of the centre of an object's content.
Point canvasCentre(const DisplayObject& o)
{
    // The middle of the local bounds, rather than the object's x and y, because the anchor shifts
    // content around the position. A 20 x 20 rect anchored at 0 has its centre 10 units away from
    // its position on both axes.
    Bounds b = o.localBounds();
    return o.worldTransform().apply({(b.xMin + b.xMax) / 2, (b.yMin + b.yMax) / 2});
}

class PhysicsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Registered before any listener a test adds, so the recorder is first in line. The tests
        // on destroyed objects and changed listeners depend on that order.
        physics.addListener(
            [this](const ContactEvent& e) {
                seen.push_back({e.phase, e.object1.get(), e.object2.get()});
            });
    }

    // The parent owns the new rect. The returned reference is valid only until the rect, or a
    // group above it, is removed.
    Rect& rect(Group& parent, float x, float y, float w, float h)
    {
        auto& r = parent.insert(std::make_unique<Rect>(w, h));
        r.x = x;
        r.y = y;
        return r;
    }

    // Because the stage has no transform of its own, x and y are canvas coordinates. With the
    // default centred anchor, a size of 20 at x = 100 spans 90 to 110.
    Rect& boxBody(float x, float y, float size = 20, BodySpec setup = {})
    {
        auto& r = rect(stage, x, y, size, size);
        physics.addBody(r, setup);
        return r;
    }

    // Matches the pair in either order, since a test should not depend on which object the event
    // names first.
    int count(Phase phase, const DisplayObject& a, const DisplayObject& b) const
    {
        int n = 0;
        for (const auto& s : seen)
            if (s.phase == phase && ((s.a == &a && s.b == &b) || (s.a == &b && s.b == &a)))
                ++n;
        return n;
    }

    /// Whether the target's body covers a canvas point: a tiny probe body placed there touches it.
    bool covers(const DisplayObject& target, Point p)
    {
        // The probe has a radius of 1, so a point up to about 1 unit outside the edge still counts
        // as covered. Sample points need to keep further away than that: for an edge at 20, x = 25
        // is clear because the probe reaches only to 24.
        BodySpec setup;
        setup.shape = BodySpec::Shape::Circle;
        setup.radius = 1;
        auto& probe = rect(stage, p.x, p.y, 2, 2);
        physics.addBody(probe, setup);
        // Drops earlier records, so that only a contact begun in the next step can count.
        seen.clear();
        physics.step(kStep);
        bool touched = count(Phase::Began, probe, target) > 0;
        probe.removeSelf();
        // Steps once more without the probe, then forgets all records, so the next call starts
        // fresh. Callers pay for this: each call advances the world by two steps and wipes
        // whatever they had recorded.
        physics.step(kStep);
        seen.clear();
        return touched;
    }

    // Declared before the stage and therefore destroyed after it, so objects still in the stage go
    // while their world exists.
    Physics physics{50};
    Group stage;
    std::vector<Seen> seen;
};

TEST_F(PhysicsTest, ObjectDrivenBodiesReportContactsAndAreNotPushed)
{
    auto& a = boxBody(0, 0);
    auto& b = boxBody(100, 0);
    // Long enough at rest for Box2D to put bodies to sleep, were they allowed to.
    for (int i = 0; i < 120; ++i)
        physics.step(kStep);
    EXPECT_TRUE(seen.empty());

    // The box now spans 80 to 100 and overlaps the other, which starts at 90. A solver allowed to
    // act would push them apart, which the position checks below would notice.
    a.x = 90;
    physics.step(kStep);
    EXPECT_EQ(count(Phase::Began, a, b), 1) << "the step after the move reports it";
    physics.step(kStep);
    EXPECT_EQ(count(Phase::Began, a, b), 1);
    EXPECT_EQ(count(Phase::Ended, a, b), 0);
    // The objects decide where the bodies are: the solver does not separate them.
    EXPECT_FLOAT_EQ(a.x, 90);
    EXPECT_FLOAT_EQ(b.x, 100);
    EXPECT_TRUE(covers(a, {85, 0}));

    // The probe check above has emptied the records, so the end counted here can only come from
    // this move.
    a.x = 0;
    physics.step(kStep);
    EXPECT_EQ(count(Phase::Ended, a, b), 1);
}

TEST_F(PhysicsTest, ContactsAreDeliveredAfterTheStepNotDuringIt)
{
    // Boxes of 20 placed 15 apart already overlap by 5, so the first step is certain to begin one
    // contact.
    auto& ball = boxBody(0, 0);
    auto& wall = boxBody(15, 0);
    // Held as a pointer because the listener destroys it. That may happen only once, which holds
    // because a single contact begins in this test.
    auto* bystander = &boxBody(500, 0);
    physics.applyForce(ball, 1000, 0, 0, 0);
    std::vector<float> ballXAtDelivery;
    physics.addListener(
        [&](const ContactEvent& e)
        {
            if (e.phase != Phase::Began)
                return;
            ballXAtDelivery.push_back(ball.x);
            // Box2D aborts when bodies are created, pushed or destroyed inside its callbacks.
            physics.addBody(wall, {});
            physics.applyForce(wall, 10, 0, 15, 0);
            physics.removeBody(ball);
            bystander->removeSelf();
        });
    physics.step(kStep);
    ASSERT_EQ(ballXAtDelivery.size(), 1u);
    EXPECT_NE(ball.x, 0) << "the step has moved the pushed ball";
    EXPECT_FLOAT_EQ(ballXAtDelivery[0], ball.x) << "objects already show the step when it is delivered";
    // Ball and wall are still on the stage while the bystander is gone. Only the wall has a body
    // left: its replacement counts once, and the ball's was removed.
    EXPECT_EQ(stage.numChildren(), 2u);
    EXPECT_EQ(physics.bodyCount(), 1u);
}

TEST_F(PhysicsTest, BodyFollowsObjectInsideTransformedGroup)
{
    struct Case
    {
        std::string name;
        float groupX, groupY, rotation, xScale, yScale;
        float childX, childY, anchorX, anchorY;
        std::vector<Point> inside, outside;
    };
    // The child is 40 x 10.
    const std::vector<Case> cases = {
        {"plain", 0, 0, 0, 1, 1, 200, 100, 0.5f, 0.5f, {{200, 100}, {215, 100}}, {{230, 100}, {200, 110}}},
        {"anchored top left", 0, 0, 0, 1, 1, 200, 100, 0, 0, {{220, 105}, {235, 105}}, {{195, 95}}},
        {"mirrored", 300, 0, 0, -1, 1, 60, 100, 0.5f, 0.5f, {{240, 100}, {255, 100}}, {{360, 100}}},
        {"rotated",
         200,
         200,
         90,
         1,
         1,
         60,
         0,
         0.5f,
         0.5f,
         {{200, 260}, {200, 275}},
         {{260, 200}, {215, 260}}},
        {"scaled", 100, 100, 0, 2, 2, 50, 0, 0.5f, 0.5f, {{200, 100}, {235, 100}}, {{150, 100}, {200, 115}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto& group = stage.insert(std::make_unique<Group>());
        group.x = c.groupX;
        group.y = c.groupY;
        group.rotation = c.rotation;
        group.xScale = c.xScale;
        group.yScale = c.yScale;
        auto& child = rect(group, c.childX, c.childY, 40, 10);
        child.setAnchor(c.anchorX, c.anchorY);
        physics.addBody(child, {});
        for (Point p : c.inside)
            EXPECT_TRUE(covers(child, p)) << p.x << "," << p.y;
        for (Point p : c.outside)
            EXPECT_FALSE(covers(child, p)) << p.x << "," << p.y;

        // Moving the group moves the body with it on the next step.
        group.y += 500;
        EXPECT_TRUE(covers(child, {c.inside[0].x, c.inside[0].y + 500}));
        EXPECT_FALSE(covers(child, c.inside[0]));
        // Clears the case away, body included, so it cannot touch the next one. The count after
        // the loop also shows that no probe was left behind.
        group.removeSelf();
    }
    EXPECT_EQ(physics.bodyCount(), 0u);
}

TEST_F(PhysicsTest, BodyShapeCoversTheObject)
{
    auto circle = [](float r)
    {
        BodySpec s;
        s.shape = BodySpec::Shape::Circle;
        s.radius = r;
        return s;
    };
    auto sized = [](float w, float h)
    {
        BodySpec s;
        s.width = w;
        s.height = h;
        return s;
    };
    struct Case
    {
        std::string name;
        ObjectType type;
        float scale, rotation, parentXScale;
        BodySpec setup;
        std::vector<Point> inside, outside; ///< relative to the object's position
    };
    // Rects are 40 x 20; lines run from (0, 0) to (60, 60) with a stroke of 6.
    const std::vector<Case> cases = {
        {"rect", ObjectType::Rect, 1, 0, 1, {}, {{17, 7}, {-17, -7}}, {{25, 0}, {0, 14}}},
        {"scaled rect", ObjectType::Rect, 2, 0, 1, {}, {{37, 17}}, {{45, 0}, {0, 24}}},
        {"given box", ObjectType::Rect, 1, 0, 1, sized(10, 60), {{0, 27}}, {{15, 0}}},
        {"circle", ObjectType::Rect, 1, 0, 1, circle(30), {{0, 27}, {20, 20}}, {{24, 24}, {0, 33}}},
        {"line", ObjectType::Line, 1, 0, 1, {}, {{5, 5}, {55, 55}, {31, 29}}, {{50, 10}, {-5, -5}, {40, 30}}},
        {"mirrored line", ObjectType::Line, 1, 0, -1, {}, {{-30, 30}, {-55, 55}}, {{30, 30}, {-50, 10}}},
        {"scaled line", ObjectType::Line, 2, 0, 1, {}, {{110, 110}, {34, 26}}, {{125, 125}, {40, 20}}},
        {"turned line", ObjectType::Line, 1, 90, 1, {}, {{-30, 30}, {-55, 55}}, {{30, 30}, {30, -30}}},
        {"turned mirrored line",
         ObjectType::Line,
         1,
         90,
         -1,
         {},
         {{30, 30}, {55, 55}},
         {{-30, 30}, {30, -30}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto& group = stage.insert(std::make_unique<Group>());
        group.x = 300;
        group.y = 300;
        group.xScale = c.parentXScale;
        DisplayObject* object = nullptr;
        if (c.type == ObjectType::Line)
            object = &group.insert(std::make_unique<Line>(Point{0, 0}, Point{60, 60}, 6));
        else
            object = &rect(group, 0, 0, 40, 20);
        object->xScale = object->yScale = c.scale;
        object->rotation = c.rotation;
        physics.addBody(*object, c.setup);
        for (Point p : c.inside)
            EXPECT_TRUE(covers(*object, {300 + p.x, 300 + p.y})) << p.x << "," << p.y;
        for (Point p : c.outside)
            EXPECT_FALSE(covers(*object, {300 + p.x, 300 + p.y})) << p.x << "," << p.y;
        group.removeSelf();
    }
}

TEST_F(PhysicsTest, FilterBitsPreventContact)
{
    struct Case
    {
        uint16_t categoryA, maskA, categoryB, maskB;
        bool contact;
    };
    // Both sides must agree: each mask has to include a bit of the other's category. In the third
    // case A accepts B (2 & 2), but B refuses A (4 & 1 is 0), so there is no contact. The fourth
    // has B's mask lacking just A's bit.
    const std::vector<Case> cases = {
        {0x0001, 0xFFFF, 0x0001, 0xFFFF, true},  {0x0001, 0x0002, 0x0002, 0x0001, true},
        {0x0001, 0x0002, 0x0002, 0x0004, false}, {0x0002, 0x0001, 0x0001, 0xFFFD, false},
        {0x0004, 0x0000, 0x0002, 0xFFFF, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message()
                     << c.categoryA << "/" << c.maskA << " vs " << c.categoryB << "/" << c.maskB);
        BodySpec specA, specB;
        specA.categoryBits = c.categoryA;
        specA.maskBits = c.maskA;
        specB.categoryBits = c.categoryB;
        specB.maskBits = c.maskB;
        auto& a = boxBody(0, 0, 20, specA);
        auto& b = boxBody(10, 0, 20, specB);
        seen.clear();
        physics.step(kStep);
        EXPECT_EQ(count(Phase::Began, a, b), c.contact ? 1 : 0);
        // Removes both boxes and steps, so the next pair starts in an empty world.
        stage.clear();
        physics.step(kStep);
    }
}

TEST_F(PhysicsTest, SensorSwitchedAtRunTimeStillReportsButDoesNotCollide)
{
    for (bool sensor : {false, true})
    {
        SCOPED_TRACE(sensor ? "sensor" : "solid");
        // The facing edges are at 10 and 50, leaving a gap of 40 for the ball to cross. To come
        // out the far side it must pass x = 80, so the check for 100 implies that the contact has
        // ended.
        auto& ball = boxBody(0, 0);
        auto& wall = boxBody(60, 0);
        physics.setSensor(wall, sensor);
        // A zero force hands the wall over to its body, so that a collision could move it.
        physics.applyForce(wall, 0, 0, 60, 0);
        physics.applyForce(ball, 3000, 0, 0, 0);
        seen.clear();
        for (int i = 0; i < 60; ++i)
            physics.step(kStep);
        EXPECT_EQ(count(Phase::Began, ball, wall), 1);
        if (sensor)
        {
            EXPECT_FLOAT_EQ(wall.x, 60);
            EXPECT_GT(ball.x, 100) << "the ball passes through a sensor";
            EXPECT_EQ(count(Phase::Ended, ball, wall), 1);
        }
        else
        {
            EXPECT_GT(wall.x, 60) << "the ball pushes a solid wall";
            EXPECT_LT(ball.x, wall.x);
        }
        stage.clear();
    }
}

TEST_F(PhysicsTest, ForceMakesBodyDriveObject)
{
    struct Case
    {
        std::string name;
        float rotation, xScale, anchor;
    };
    // The force is given in canvas coordinates, so each case must move rightwards on the canvas
    // whatever the group does to its own axes. In the rotated group that is a change of the
    // object's y, not its x.
    const std::vector<Case> cases = {
        {"plain", 0, 1, 0.5f}, {"mirrored", 0, -1, 0.5f}, {"rotated", 90, 1, 0.5f}, {"anchored", 0, -1, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto& group = stage.insert(std::make_unique<Group>());
        group.x = 200;
        group.y = 200;
        group.rotation = c.rotation;
        group.xScale = c.xScale;
        auto& object = rect(group, 0, 0, 20, 20);
        object.setAnchor(c.anchor, c.anchor);
        physics.addBody(object, {});
        // Steps while the object still drives its body, so the jump below is a move of an existing
        // body. If that jump were taken for speed, the object would drift after the handover.
        physics.step(kStep);

        // A tween moves the object; a zero force hands it over to its body there, at rest.
        object.y += 30;
        Point start = canvasCentre(object);
        physics.applyForce(object, 0, 0, start.x, start.y);
        physics.step(kStep);
        EXPECT_NEAR(canvasCentre(object).x, start.x, 0.01f);
        EXPECT_NEAR(canvasCentre(object).y, start.y, 0.01f);
        EXPECT_NEAR(object.rotation, 0, 0.01f);

        // Pushed rightwards on the canvas, above the centre, so that it also turns.
        physics.applyForce(object, 3000, 0, start.x, start.y - 5);
        for (int i = 0; i < 30; ++i)
            physics.step(kStep);
        Point moved = canvasCentre(object);
        EXPECT_GT(moved.x, start.x + 5);
        EXPECT_NEAR(moved.y, start.y, 1.5f);
        // Compared by size only, since a mirrored group can reverse the sign of the turn.
        EXPECT_GT(std::fabs(object.rotation), 1);

        // The object no longer moves its body: the body puts it back where it is.
        object.x += 100;
        physics.step(kStep);
        Point after = canvasCentre(object);
        // The x tolerance leaves room for one more step of motion, yet stays far below the 100
        // just added. In the rotated group that 100 points along canvas y, where the tighter limit
        // catches it.
        EXPECT_NEAR(after.x, moved.x, 8);
        EXPECT_NEAR(after.y, moved.y, 1.5f);
        group.removeSelf();
    }
}

TEST_F(PhysicsTest, StaleObjectEventsAreSkipped)
{
    // All three boxes overlap, giving the pairs a-b, b-c and a-c in one step. Whatever their
    // order, a-c has to arrive, even when b dies before it.
    auto& a = boxBody(0, 0);
    auto* b = &boxBody(10, 0);
    auto& c = boxBody(5, 0);
    seen.clear();
    // Registered after the recorder: it destroys b only once the recorder has heard of b.
    std::vector<Seen> late;
    physics.addListener(
        [&](const ContactEvent& e)
        {
            late.push_back({e.phase, e.object1.get(), e.object2.get()});
            // Clearing the pointer keeps b from being removed twice and stops later events from
            // being compared with a dead address.
            if (b && (e.object1.get() == b || e.object2.get() == b))
            {
                b->removeSelf();
                b = nullptr;
            }
        });
    physics.step(kStep);
    // Every delivered event names live objects; b's events after its destruction are dropped.
    for (const auto& s : late)
    {
        EXPECT_NE(s.a, nullptr);
        EXPECT_NE(s.b, nullptr);
    }
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(count(Phase::Began, a, c), 1);
    EXPECT_EQ(physics.bodyCount(), 2u);

    // The end of a destroyed object's contacts is not reported either.
    seen.clear();
    c.removeSelf();
    physics.step(kStep);
    EXPECT_TRUE(seen.empty());
}

TEST_F(PhysicsTest, ListenersChangedDuringDeliveryAreSafe)
{
    // Three overlapping boxes begin three contacts in one step, so two events are still to be
    // delivered after the listener list changes.
    boxBody(0, 0);
    boxBody(10, 0);
    boxBody(5, 0);
    int selfRemoving = 0, removedByOther = 0, addedDuring = 0;
    // Captured by reference because the ids are known only once addListener has returned, after
    // the lambda has been built.
    int selfId = 0, otherId = 0;
    selfId = physics.addListener(
        [&](const ContactEvent&)
        {
            ++selfRemoving;
            physics.removeListener(selfId);
            physics.removeListener(otherId);
            physics.addListener([&](const ContactEvent&) { ++addedDuring; });
        });
    otherId = physics.addListener([&](const ContactEvent&) { ++removedByOther; });
    physics.step(kStep);
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(selfRemoving, 1);
    // Removed during the first event, before its turn came, so it does not hear even that one.
    EXPECT_EQ(removedByOther, 0);
    EXPECT_EQ(addedDuring, 0) << "a listener added during delivery hears from the next step on";

    // Ends of destroyed objects' contacts are not reported, so this step leaves the added listener
    // at zero. The new pair then begins exactly one contact, which it must hear once.
    stage.clear();
    physics.step(kStep);
    boxBody(0, 0);
    boxBody(10, 0);
    physics.step(kStep);
    EXPECT_EQ(addedDuring, 1);
    EXPECT_EQ(selfRemoving, 1);
}

TEST_F(PhysicsTest, BodiesGoWithTheirObjectsAndTheWorld)
{
    auto& a = boxBody(0, 0);
    physics.addBody(a, {});
    EXPECT_EQ(physics.bodyCount(), 1u) << "a second body replaces the first";
    EXPECT_TRUE(physics.hasBody(a));

    physics.removeBody(a);
    EXPECT_FALSE(physics.hasBody(a));
    EXPECT_EQ(a.physics, nullptr);
    EXPECT_EQ(physics.bodyCount(), 0u);

    auto& group = stage.insert(std::make_unique<Group>());
    physics.addBody(rect(group, 0, 0, 10, 10), {});
    physics.addBody(rect(group, 50, 0, 10, 10), {});
    EXPECT_EQ(physics.bodyCount(), 2u);
    // Removing the group takes the bodies of its nested children with it, though the group itself
    // has none.
    group.removeSelf();
    EXPECT_EQ(physics.bodyCount(), 0u);

    // Objects that outlive their world forget it.
    Rect survivor(10, 10);
    {
        Physics other;
        other.addBody(survivor, {});
        EXPECT_EQ(survivor.physics, &other);
    }
    EXPECT_EQ(survivor.physics, nullptr);
    EXPECT_EQ(survivor.bodyId, 0u);
}

} // namespace
} // namespace mh
