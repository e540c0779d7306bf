/*
 * Drives SceneManager through scene changes and overlays, and checks the order in which scenes are
 * created, entered, left and deleted. Scenes write each lifecycle step to a shared log, which the
 * tests compare with the expected sequence. A request is recorded first and takes effect in the
 * manager's next update, while tweens carry a running effect to its end, so both have to be
 * stepped for a change to finish. The last test runs a whole engine instead, to see how touches
 * behave during a change.
 */
#include "fixtures/headless_engine.h"
#include "platform/core/scene.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace mh
{
namespace
{

using Log = std::vector<std::string>;

/// A scene that logs its lifecycle as "name.step" and holds one rectangle in its view.
class LoggingScene : public Scene
{
public:
    // The log is kept by reference and written to even from the destructor, so it has to outlive
    // the scene.
    LoggingScene(std::string tag, Log& log)
        : tag_(std::move(tag))
        , log_(log)
    {
    }
    ~LoggingScene() override { log_.push_back(tag_ + ".deleted"); }
    void create(const SceneParams& p) override
    {
        // A missing note adds nothing to the entry, so a plain change logs "a.create" and one with
        // the note "!" logs "b.create!".
        log_.push_back(tag_ + ".create" + param<std::string>(p, "note"));
        // As large as the 480×800 view, so a tap at its middle is sure to land on it.
        auto& r = view().insert(std::make_unique<Rect>(480, 800));
        anchor::TopLeft(r);
        // Logs the Began phase alone, so one tap makes one entry, but consumes the other phases
        // too.
        r.touch = [this](const TouchEvent& e)
        {
            if (e.phase == TouchEvent::Phase::Began)
                log_.push_back(tag_ + ".touched");
            return true;
        };
    }
    void enter(const SceneParams& p) override
    {
        log_.push_back(tag_ + ".enter" + param<std::string>(p, "note"));
    }
    void exit() override { log_.push_back(tag_ + ".exit"); }
    void destroy() override { log_.push_back(tag_ + ".destroy"); }

private:
    std::string tag_;
    Log& log_;
};

class SceneTest : public ::testing::Test
{
protected:
    // The log outlives the scene manager, whose scenes write to it while they are deleted.
    Log log;
    // The manager below is given these objects, so they are declared before it and destroyed after
    // it.
    Group layer, overlayLayer;
    Tweens tweens;
    // Plain Log means the string vector here; the engine's own type needs the qualifier.
    mh::Log debugLog;
    SceneManager scenes{layer, overlayLayer, tweens, 480, 800, debugLog};
    double now = 0;

    void SetUp() override
    {
        // The factory runs long after this loop, so name is captured by value; it points to a
        // string literal, which stays valid.
        for (const char* name : {"a", "b", "c", "menu"})
            scenes.registerScene(name, [this, name] { return std::make_unique<LoggingScene>(name, log); });
    }
    /// One frame: the effects move, then requests are applied.
    void frame(double ms = 1000.0 / 60)
    {
        now += ms;
        tweens.update(now);
        scenes.update();
    }
    void runFor(double ms)
    {
        for (double t = 0; t < ms; t += 1000.0 / 60)
            frame();
    }
};

TEST_F(SceneTest, LifecycleOrderWithAndWithoutAnEffect)
{
    struct Case
    {
        SceneEffect effect;
        double ms;
    };
    const std::vector<Case> cases = {
        {SceneEffect::None, 0},        {SceneEffect::Fade, 400},          {SceneEffect::SlideUp, 300},
        {SceneEffect::SlideDown, 300}, {SceneEffect::ZoomOutInFade, 400}, {SceneEffect::ZoomInOut, 400}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(static_cast<int>(c.effect));
        SceneManager manager{layer, overlayLayer, tweens, 480, 800, debugLog};
        for (const char* name : {"a", "b"})
            manager.registerScene(name, [this, name] { return std::make_unique<LoggingScene>(name, log); });
        // Drops what the previous case's manager made its last scene log while being deleted.
        log.clear();
        ASSERT_TRUE(manager.gotoScene("a"));
        manager.update();
        ASSERT_TRUE(manager.gotoScene("b", c.effect, c.ms, {{"note", std::string("!")}}));
        EXPECT_EQ(manager.currentName(), "a") << "a change waits for the end of the frame";
        manager.update();
        EXPECT_EQ(manager.isTransitioning(), c.ms > 0);
        // Only the tweens are stepped here: an effect has to finish the change from its own
        // completion, without another manager update. The extra 50 ms covers frame rounding.
        for (double t = 0; t <= c.ms + 50; t += 1000.0 / 60)
        {
            now += 1000.0 / 60;
            tweens.update(now);
        }
        EXPECT_FALSE(manager.isTransitioning());
        // The new scene is created before the old one is destroyed, but entered after the old one
        // is gone. The note reaches both create and enter of b.
        EXPECT_EQ(log,
                  (Log{"a.create", "a.enter", "a.exit", "b.create!", "a.destroy", "a.deleted", "b.enter!"}));
        EXPECT_EQ(manager.currentName(), "b");
        ASSERT_EQ(layer.numChildren(), 1u);
        // The new view ends where it belongs whatever the effect did to it.
        Group& v = manager.current()->view();
        EXPECT_FLOAT_EQ(v.alpha, 1);
        EXPECT_FLOAT_EQ(v.x, 0);
        EXPECT_FLOAT_EQ(v.y, 0);
        EXPECT_FLOAT_EQ(v.xScale, 1);
        // The layer is shared by the cases, and the next one expects to find a single view in it.
        layer.clear();
    }
}

TEST_F(SceneTest, TheOldSceneIsPurgedOnChange)
{
    scenes.gotoScene("a");
    frame();
    // A weak reference, since the object is destroyed later in the test and a plain one would
    // dangle.
    WeakRef<DisplayObject> oldObject = scenes.current()->view().child(0).weak();
    ASSERT_TRUE(oldObject);
    scenes.gotoScene("b", SceneEffect::Fade, 200);
    frame();
    EXPECT_TRUE(oldObject) << "the old view stays while the effect runs";
    EXPECT_EQ(layer.numChildren(), 2u);
    runFor(300);
    EXPECT_FALSE(oldObject);
    EXPECT_EQ(layer.numChildren(), 1u);
    EXPECT_EQ(std::count(log.begin(), log.end(), "a.deleted"), 1);
}

TEST_F(SceneTest, OverlayLiesAboveTheCurrentSceneWhichStaysCurrent)
{
    scenes.gotoScene("a");
    frame();
    log.clear();
    ASSERT_TRUE(scenes.showOverlay("menu"));
    frame();
    EXPECT_EQ(scenes.currentName(), "a");
    EXPECT_EQ(scenes.overlayName(), "menu");
    EXPECT_EQ(overlayLayer.numChildren(), 1u);
    // Scene a gets no exit: an overlay does not interrupt the scene below it.
    EXPECT_EQ(log, (Log{"menu.create", "menu.enter"}));

    scenes.hideOverlay();
    frame();
    EXPECT_EQ(scenes.overlay(), nullptr);
    EXPECT_EQ(scenes.currentName(), "a");
    EXPECT_EQ(overlayLayer.numChildren(), 0u);
    EXPECT_EQ(log, (Log{"menu.create", "menu.enter", "menu.exit", "menu.destroy", "menu.deleted"}));
}

TEST_F(SceneTest, UnknownNamesAreRefused)
{
    EXPECT_FALSE(scenes.gotoScene("nowhere"));
    EXPECT_FALSE(scenes.showOverlay("nowhere"));
    // A refused name must leave no request behind that this frame could apply.
    frame();
    EXPECT_EQ(scenes.current(), nullptr);
    EXPECT_EQ(scenes.currentName(), "");
}

TEST_F(SceneTest, ARequestDuringATransitionIsAppliedAfterIt)
{
    scenes.gotoScene("a");
    frame();
    scenes.gotoScene("b", SceneEffect::Fade, 300);
    frame();
    ASSERT_TRUE(scenes.isTransitioning());
    scenes.gotoScene("c");
    frame();
    // The name switches to b as soon as the effect starts, and c has to wait although a frame has
    // passed.
    EXPECT_EQ(scenes.currentName(), "b");
    runFor(400);
    EXPECT_EQ(scenes.currentName(), "c");
    // Gives the index of the first such entry, or the log's size if there is none.
    auto at = [&](const std::string& s) { return std::find(log.begin(), log.end(), s) - log.begin(); };
    EXPECT_LT(at("b.enter"), at("b.exit"));
    EXPECT_LT(at("b.exit"), at("c.create"));
}

TEST(SceneTouches, TouchesOnTheSceneLayerAreHeldOffDuringAChange)
{
    Log log; // outlives the engine, whose scenes log when deleted
    test::HeadlessEngine h;
    Engine& engine = h.engine();
    for (const char* name : {"a", "b"})
        engine.scenes().registerScene(name,
                                      [&log, name] { return std::make_unique<LoggingScene>(name, log); });
    engine.scenes().gotoScene("a");
    h.steps(1);
    auto tap = [&]
    {
        h.touch(1, TouchEvent::Phase::Began, 240, 400);
        h.touch(1, TouchEvent::Phase::Ended, 240, 400);
    };
    engine.scenes().gotoScene("b", SceneEffect::Fade, 500);
    h.steps(1);
    ASSERT_TRUE(engine.scenes().isTransitioning());
    tap();
    EXPECT_EQ(std::count(log.begin(), log.end(), "a.touched"), 0);
    // Steps past the 500 ms effect, after which touches get through again.
    h.stepMs(600);
    tap();
    EXPECT_EQ(std::count(log.begin(), log.end(), "b.touched"), 1);
}

} // namespace
} // namespace mh
