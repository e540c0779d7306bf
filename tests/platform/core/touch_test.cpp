/*
 * Sends finger events through a TouchDispatcher and checks which listeners hear them and in what
 * order. Without a focus, a touch is hit-tested against the tree and offered from the top-most
 * object downwards until a listener returns true. Once a listener or a test calls setFocus, that
 * finger's later events go straight to the focused object wherever the finger is. Listeners append
 * to the shared seen list, which the tests compare as a whole; some also change the tree while a
 * touch is being delivered.
 */
#include "platform/core/touch.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace mh
{
namespace
{

using Phase = TouchEvent::Phase;

// One listener call. The defaulted comparison lets whole lists be compared in one check.
struct Seen
{
    std::string who;
    Phase phase;
    int finger;
    bool operator==(const Seen&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Seen;
// failed comparisons then print readable entries.
void PrintTo(const Seen& s, std::ostream* os)
{
    *os << s.who << ":" << phaseName(s.phase) << ":" << s.finger;
}

class TouchTest : public ::testing::Test
{
protected:
    Group root;
    // Refers to root, which is therefore declared first.
    TouchDispatcher touches{root};
    std::vector<Seen> seen;

    /// A 100×100 rectangle with its top-left corner at (x, y) whose listener logs and returns consume.
    Rect& box(Group& parent, const std::string& who, float x, float y, bool consume = false)
    {
        auto& r = parent.insert(std::make_unique<Rect>(100, 100));
        anchor::TopLeft(r);
        r.x = x;
        r.y = y;
        listen(r, who, consume);
        return r;
    }
    void listen(DisplayObject& o, const std::string& who, bool consume)
    {
        // who and consume are copied, because the listener is called after this method has
        // returned.
        o.touch = [this, who, consume](const TouchEvent& e)
        {
            seen.push_back({who, e.phase, e.id});
            return consume;
        };
    }
    /// The objects whose listeners took a Began at the point, in order.
    std::vector<std::string> beganAt(float x, float y)
    {
        // Starts from an empty list, so whatever a test logged before this call is lost.
        seen.clear();
        touches.dispatch(1, Phase::Began, x, y);
        // Ends the finger, so the next call can begin it afresh. Listeners may log this phase too,
        // which is why the loop below filters for Began.
        touches.dispatch(1, Phase::Cancelled, x, y);
        std::vector<std::string> out;
        for (const Seen& s : seen)
            if (s.phase == Phase::Began)
                out.push_back(s.who);
        return out;
    }
};

TEST_F(TouchTest, TopMostFirstAndChildrenBeforeTheirGroup)
{
    auto& g = root.insert(std::make_unique<Group>());
    listen(g, "group", false);
    // The boxes overlap between 50 and 100 on both axes, so (75, 75) hits both and (25, 25) just
    // this one. The group has no shape of its own: its listener is called when a child is hit, and
    // stays silent at (300, 300).
    box(g, "bottom", 0, 0);
    box(g, "top", 50, 50);
    EXPECT_EQ(beganAt(75, 75), (std::vector<std::string>{"top", "bottom", "group"}));
    EXPECT_EQ(beganAt(25, 25), (std::vector<std::string>{"bottom", "group"}));
    EXPECT_EQ(beganAt(300, 300), (std::vector<std::string>{}));
}

TEST_F(TouchTest, AConsumedTouchStopsPropagation)
{
    box(root, "bottom", 0, 0);
    box(root, "top", 0, 0, true);
    EXPECT_EQ(beganAt(50, 50), (std::vector<std::string>{"top"}));
    EXPECT_TRUE(touches.dispatch(1, Phase::Began, 50, 50));
    // The result tells whether a listener consumed the touch; nothing lies at (500, 500).
    EXPECT_FALSE(touches.dispatch(2, Phase::Began, 500, 500));
}

TEST_F(TouchTest, TransparentOrHiddenObjectsAreHitOnlyWhenHitTestable)
{
    struct Case
    {
        float alpha;
        bool visible, hitTestable, hit;
    };
    // isHitTestable makes up for an alpha of 0 but not for isVisible being false. An alpha of 0.01
    // still counts as visible.
    const std::vector<Case> cases = {
        {1, true, false, true}, {0.01f, true, false, true}, {0, true, false, false},
        {0, true, true, true},  {1, false, false, false},   {1, false, true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << "alpha " << c.alpha << " visible " << c.visible << " hitTestable " << c.hitTestable);
        root.clear();
        auto& r = box(root, "box", 0, 0);
        r.alpha = c.alpha;
        r.isVisible = c.visible;
        r.isHitTestable = c.hitTestable;
        EXPECT_EQ(beganAt(50, 50).size(), c.hit ? 1u : 0u);
    }
}

TEST_F(TouchTest, HitTestingFollowsTheShapeThroughAMirroredRotatedGroup)
{
    // Mirrored and turned 90°: local (px, py) lands at (100 - py, 100 - px); a 40×10 bar spans
    // x 90..100, y 60..100.
    auto& g = root.insert(std::make_unique<Group>());
    g.x = 100;
    g.y = 100;
    // On a single object the scale acts before the rotation: the bar's corner (40, 0) is mirrored
    // to (-40, 0), turned to (0, -40) and moved to (100, 60).
    g.xScale = -1;
    g.rotation = 90;
    auto& bar = g.insert(std::make_unique<Rect>(40, 10));
    anchor::TopLeft(bar);
    listen(bar, "bar", true);
    struct Case
    {
        float x, y;
        bool hit;
    };
    const std::vector<Case> cases = {
        {95, 80, true},   {91, 61, true},
        {99, 99, true},   {95, 120, false}, // where the bar lies without the mirror
        {105, 80, false}, {80, 80, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(beganAt(c.x, c.y).size(), c.hit ? 1u : 0u) << c.x << "," << c.y;

    // Turned 45°, a square is a diamond: a corner of its bounding box is not on it.
    g.rotation = 45;
    bar.setWidth(20);
    bar.setHeight(20);
    anchor::Center(bar);
    // The diamond's corners lie about 14.1 from its centre at (100, 100), so 12 along the axis is
    // inside. (109, 109) is about 12.7 away on the diagonal, where the edge is only 10 from the
    // centre, yet it is within the bounding box.
    EXPECT_EQ(beganAt(112, 100).size(), 1u);
    EXPECT_EQ(beganAt(109, 109).size(), 0u);

    // Anchored at a far corner and scaled, the bar's other end lies far from its position.
    g.rotation = 0;
    bar.setWidth(40);
    bar.setHeight(10);
    // With the anchor at the bottom right, the tripled bar spans x -120..0 and y -10..0 in the
    // group. The group's mirror turns that into x 100..220 on the stage, so 219 hits and 221
    // misses.
    bar.setAnchor(1, 1);
    bar.xScale = 3;
    EXPECT_EQ(beganAt(100 + 119, 95).size(), 1u);
    EXPECT_EQ(beganAt(100 + 121, 95).size(), 0u);
}

TEST_F(TouchTest, FocusedObjectGetsMovesAndTheEndEvenOutsideItself)
{
    auto& r = box(root, "box", 0, 0);
    r.touch = [&](const TouchEvent& e)
    {
        seen.push_back({"box", e.phase, e.id});
        // Taking the focus on Began is what brings the later events here; (400, 400) and (500,
        // 500) are far outside the box.
        if (e.phase == Phase::Began)
            touches.setFocus(e.id, &r);
        return true;
    };
    touches.dispatch(1, Phase::Began, 50, 50);
    touches.dispatch(1, Phase::Moved, 400, 400);
    touches.dispatch(1, Phase::Ended, 500, 500);
    EXPECT_EQ(seen, (std::vector<Seen>{
                        {"box", Phase::Began, 1}, {"box", Phase::Moved, 1}, {"box", Phase::Ended, 1}}));
    EXPECT_EQ(touches.focus(1), nullptr) << "the focus ends with the finger";
}

TEST_F(TouchTest, TakingTheFocusCancelsTheOldOwner)
{
    auto& a = box(root, "a", 0, 0);
    auto& b = box(root, "b", 200, 0);
    touches.dispatch(1, Phase::Began, 50, 50);
    touches.setFocus(1, &a);
    // Drops a's Began, so the list starts with what the change of focus causes.
    seen.clear();
    // Calls a's listener with Cancelled at once, before another event arrives. The events at (60,
    // 60) then reach b, although that point lies over a.
    touches.setFocus(1, &b);
    touches.dispatch(1, Phase::Moved, 60, 60);
    touches.dispatch(1, Phase::Ended, 60, 60);
    EXPECT_EQ(seen, (std::vector<Seen>{
                        {"a", Phase::Cancelled, 1}, {"b", Phase::Moved, 1}, {"b", Phase::Ended, 1}}));
}

TEST_F(TouchTest, FingersAreIndependent)
{
    auto& a = box(root, "a", 0, 0);
    box(root, "b", 200, 0);
    touches.dispatch(1, Phase::Began, 50, 50);
    touches.setFocus(1, &a);
    // Finger 2 is hit-tested on its own and reaches b, while finger 1 stays bound to a.
    touches.dispatch(2, Phase::Began, 250, 50);
    touches.dispatch(2, Phase::Ended, 250, 50);
    // This point is over b, but the focus of finger 1 decides, so a gets the move.
    touches.dispatch(1, Phase::Moved, 250, 50);
    touches.dispatch(1, Phase::Ended, 250, 50);
    EXPECT_EQ(seen, (std::vector<Seen>{{"a", Phase::Began, 1},
                                       {"b", Phase::Began, 2},
                                       {"b", Phase::Ended, 2},
                                       {"a", Phase::Moved, 1},
                                       {"a", Phase::Ended, 1}}));
}

TEST_F(TouchTest, AListenerThatRemovesItsOwnObjectIsSafe)
{
    box(root, "below", 0, 0);
    auto& top = box(root, "top", 0, 0);
    auto tag = std::make_shared<std::string>("top");
    top.touch = [this, tag, &top](const TouchEvent& e)
    {
        // Destroys the object whose listener is running, so top must not be used after this line.
        top.removeSelf();
        seen.push_back({*tag, e.phase, e.id}); // the captured state outlives the object
        // Not consumed, so the touch must still travel on to the box below, even though the object
        // it came from is gone.
        return false;
    };
    touches.dispatch(1, Phase::Began, 50, 50);
    EXPECT_EQ(seen, (std::vector<Seen>{{"top", Phase::Began, 1}, {"below", Phase::Began, 1}}));
    EXPECT_EQ(root.numChildren(), 1u);

    // The same while holding the focus.
    auto& focused = box(root, "focused", 0, 0);
    // Shares the tag with the first listener, so its calls show up as "top" in the list.
    focused.touch = [this, tag, &focused](const TouchEvent& e)
    {
        if (e.phase == Phase::Began)
            touches.setFocus(e.id, &focused);
        else
            focused.removeSelf();
        seen.push_back({*tag, e.phase, e.id});
        return true;
    };
    seen.clear();
    touches.dispatch(2, Phase::Began, 50, 50);
    touches.dispatch(2, Phase::Moved, 60, 60);
    // The focused object went away during the move and its focus with it, so this event is
    // hit-tested again and reaches "below".
    touches.dispatch(2, Phase::Ended, 60, 60);
    EXPECT_EQ(seen, (std::vector<Seen>{
                        {"top", Phase::Began, 2}, {"top", Phase::Moved, 2}, {"below", Phase::Ended, 2}}));
}

TEST_F(TouchTest, ListenersAreFoundHoweverTheyComeAndGo)
{
    // Listeners set before and after their objects join the tree, subtrees moved between groups with
    // their listeners inside, a listener cleared, a group emptied: each touch sees exactly the listeners
    // the tree holds at that moment, top-most first.
    auto& left = root.insert(std::make_unique<Group>());
    auto& right = root.insert(std::make_unique<Group>());
    auto detached = std::make_unique<Group>();
    auto early = std::make_unique<Rect>(100, 100);
    anchor::TopLeft(*early);
    listen(*early, "early", false);
    detached->insert(std::move(early));
    Group& moving = left.insert(std::move(detached));
    Rect& late = box(right, "late", 0, 0);
    EXPECT_EQ(beganAt(50, 50), (std::vector<std::string>{"late", "early"}));
    // Counts listeners through the whole subtree: "early" sits two groups down.
    EXPECT_EQ(root.listenersInside(), 2u);

    // The group changes parents without being destroyed, so moving stays valid and its listener
    // comes along. The count in left has to drop to zero.
    right.insert(left.release(moving)); // now above "late"
    EXPECT_EQ(beganAt(50, 50), (std::vector<std::string>{"early", "late"}));
    EXPECT_EQ(left.listenersInside(), 0u);

    late.touch = nullptr;
    EXPECT_EQ(beganAt(50, 50), (std::vector<std::string>{"early"}));
    listen(late, "late again", false);
    // Raises late above the moved group, which had been inserted after it.
    right.toFront(late);
    EXPECT_EQ(beganAt(50, 50), (std::vector<std::string>{"late again", "early"}));

    // Destroys late and the moved group with its rect; the counts up to the root must follow.
    right.clear();
    EXPECT_EQ(beganAt(50, 50), (std::vector<std::string>{}));
    EXPECT_EQ(root.listenersInside(), 0u);
    box(left, "after", 0, 0);
    EXPECT_EQ(beganAt(50, 50), (std::vector<std::string>{"after"}));
}

} // namespace
} // namespace mh

TEST(TouchClip, ChildrenOutsideTheirGroupsClipTakeNoTouches)
{
    using namespace mh;
    Group root;
    Group& clipped = root.insert(std::make_unique<Group>());
    clipped.clipChildren = true;
    // Two opposite corners stretch the clip to 0..100 on both axes.
    clipped.clip.add({0, 0});
    clipped.clip.add({100, 100});
    auto row = std::make_unique<Rect>(100, 300);
    row->x = 50;
    // Centred here, the 100×300 row spans x 0..100 and y 0..300, well past the clip's lower edge.
    row->y = 150;
    int hits = 0;
    // Counts the call and, as the count is above 0 by then, consumes the touch.
    row->touch = [&](const TouchEvent&) { return ++hits > 0; };
    clipped.insert(std::move(row));
    TouchDispatcher touches(root);
    touches.dispatch(1, TouchEvent::Phase::Began, 50, 50);
    // On the row but below the clip, so the count must stay at 1.
    touches.dispatch(2, TouchEvent::Phase::Began, 50, 250);
    EXPECT_EQ(hits, 1);
}
