// The how-to-play page: one animated group that explains the game with a few labels. Two demo
// characters stand on an upper floor and jump on their own (Tuk a single jump under " TAP ", Pim a
// double-height one under " DOUBLE TAP "), stars and hearts say what to collect, and squares slide
// along a lower floor under "AVOID". " GOT IT!!! " and the Play button lead to the tutorial; the back
// key leads to the main menu.
//
// The demo characters are the game's characters (game/character.h) turned by 90° so that they jump
// up from the floor, without physics bodies, at the fixed speed 100 (unit 70 ms).

#include "game/character.h"
#include "game/scenes.h"
#include "toolkit/services.h"
#include "toolkit/widgets.h"

#include <array>

namespace mh
{

namespace
{

/// The page's colours by number; 7 is white.
const std::array<Color, 8> PALETTE = {Color{},
                                      color(44, 151, 223),
                                      color(80, 215, 138),
                                      color(156, 86, 184),
                                      color(231, 75, 60),
                                      color(241, 197, 14),
                                      color(230, 125, 33),
                                      color(255, 255, 255)};

/// The demo jumps run at the game's first speed: u = 0.7 · 100 = 70 ms.
constexpr double DEMO_SPEED = 100;

class HowToPlayScene : public Scene
{
public:
    explicit HowToPlayScene(App& app)
        : app_(app)
    {
    }

    void create(const SceneParams&) override
    {
        androidKeyInit(app_, [this] { app_.engine.scenes().gotoScene(SCENE_MAIN_MENU, ANIM_FADE, 500); });
        createObjectsMeni();
    }

    void enter(const SceneParams&) override { app_.isCreateScene = false; }

    void exit() override
    {
        if (Group* g = group_.get())
            forEachObject(*g, [](DisplayObject& o) { o.done = true; });
        clearTransitionsStash(app_);
        removeTimers(app_);
    }

    void destroy() override
    {
        tuk_.reset();
        pim_.reset();
        if (Group* g = group_.get())
            g->clear();
    }

private:
    void createObjectsMeni()
    {
        const float W = app_.Global.screenWidth;
        const float H = app_.Global.screenHeight;
        Group& g = view().insert(std::make_unique<Group>());
        group_ = g.weak<Group>();

        addFloor(g, H / 2 - 130);
        addFloor(g, H - 130);

        Text& gotIt = createText(&g, " GOT IT!!! ", 60, FONT7, 30, H - 62, "L", "W");
        gotIt.name = "gotIt";
        gotIt.touch = [this](const TouchEvent& e) { return toTutorial(e); };
        createText(&g, " TAP ", 24, FONT7, W / 2 - 120, H / 2 - 270, "C", "W");
        createText(&g, " DOUBLE TAP ", 24, FONT7, W / 2 + 120, H / 2 - 330, "C", "W");

        createPictureButton(app_, {.parent = &g,
                                   .listener = [this](const TouchEvent& e) { return toTutorial(e); },
                                   .shape = SHAPE_CIRCLE_BIG,
                                   .icon = BUTTON_PLAY,
                                   .width = 124,
                                   .height = 124,
                                   .x = W - 62,
                                   .y = H - 62,
                                   .colorCode = "G",
                                   .startX = W / 2 + 600,
                                   .startY = H - 62,
                                   .time = 800,
                                   .delay = 500,
                                   .rotation = -720});

        addShape(g, SHAPE_GAME_HEART, color(200, 10, 10), 30, 30, W / 2 + 100, H / 2 - 58);
        addShape(g, SHAPE_GAME_STAR, PALETTE[5], 30, 30, W / 2 + 140, H / 2 - 60);
        addShape(g, SHAPE_GAME_STAR, PALETTE[3], 30, 30, W / 2 + 60, H / 2 - 60);
        createText(&g, " COLLECT ", 40, FONT7, W / 2 - 170, H / 2 - 54, "L", "W");
        addShape(g, SHAPE_GAME_STAR, PALETTE[4], 24, 24, W / 2 - 100, H / 2 + 14);
        addShape(g, SHAPE_GAME_STAR, PALETTE[5], 24, 24, W / 2 - 72, H / 2 + 14);
        addShape(g, SHAPE_GAME_STAR, PALETTE[6], 24, 24, W / 2 - 44, H / 2 + 14);
        createText(&g, std::to_string(app_.bonusTarget), 50, FONT7, W / 2 - 177, H / 2 + 18, "L", "W").name =
            "bonusCount";
        createText(&g, "= BONUS", 50, FONT7, W / 2 - 20, H / 2 + 18, "L", "W");
        addShape(g, SHAPE_GAME_HEART, color(200, 10, 10), 40, 40, W / 2 - 55, H / 2 + 85);
        createText(&g, "= LIFE", 50, FONT7, W / 2 - 20, H / 2 + 88, "L", "W");

        // The demo squares are added to their own group here, so they slide under the labels above them.
        Group& squares = g.insert(std::make_unique<Group>());
        squares_ = squares.weak<Group>();
        app_.stashTimer(500, [this] { demoSquare(); });
        app_.stashTimer(1500, [this] { demoSquare(); });

        createText(&g, "AVOID", 50, FONT7, W / 2, H - 200, "C", "W");

        tuk_ = makeDemoCharacter(g, SIDE_RIGHT, W / 2 - 120, -90, 1);
        pim_ = makeDemoCharacter(g, SIDE_LEFT, W / 2 + 120, 90, 2);
        drop(*tuk_, 1500);
        drop(*pim_, 1650);
        app_.stashTimer(app_.random.between(3000, 4000), [this] { demoJump(*tuk_); });
        app_.stashTimer(app_.random.between(2500, 3000), [this] { demoJump(*pim_); });
    }

    void addFloor(Group& g, float y)
    {
        Line& floor = g.insert(std::make_unique<Line>(Point{0, y}, Point{app_.Global.screenWidth, y}, 8));
        floor.color = Color{0.97f, 0.97f, 0.98f, 1};
    }

    static Image& addShape(Group& g, const char* shape, Color c, float w, float h, float x, float y)
    {
        Image& img = g.insert(std::make_unique<Image>(shape, w, h));
        img.color = c;
        img.x = x;
        img.y = y;
        return img;
    }

    /// A demo character standing on the upper floor (rest y = H/2 − 162), jumping up the screen.
    std::unique_ptr<Character> makeDemoCharacter(Group& g, int side, float x, float rotation, float height)
    {
        const float floorY = app_.Global.screenHeight / 2 - 162;
        CharacterSpec setup;
        setup.side = side;
        setup.x = x;
        setup.y = -40;
        setup.rotation = rotation;
        setup.withBody = false;
        setup.traceStates = false;
        setup.blinkClosedScale = 0.01f;
        setup.alongY = true;
        setup.origin = floorY;
        setup.direction = -1;
        setup.rest = 0;
        setup.top = 60;
        setup.landing = -7;
        setup.heightFactor = height;
        setup.spinChance = 2;
        setup.landingSound = false;
        auto c = std::make_unique<Character>(app_, g, setup);
        c->blink();
        return c;
    }

    /// Drops the character from above the screen onto the upper floor.
    void drop(Character& c, double delay)
    {
        TweenSpec fall;
        fall.to.y = app_.Global.screenHeight / 2 - 162;
        fall.time = 600;
        fall.delay = delay;
        fall.easing = Easing::InQuad;
        app_.stashTween(c.group(), fall);
    }

    void demoJump(Character& c)
    {
        c.jump(DEMO_SPEED);
        app_.stashTimer(app_.random.between(2000, 3000), [this, &c] { demoJump(c); });
    }

    /// One square of a stream: it slides along the lower floor and, when it arrives, starts the next.
    void demoSquare()
    {
        Group* squares = squares_.get();
        if (!squares)
            return;
        const float W = app_.Global.screenWidth;
        const float H = app_.Global.screenHeight;
        const float width = app_.random.between(1, 5) == 5 ? 60 : 30;
        const Color c = PALETTE[app_.random.between(1, 5)];
        Image& square = addShape(*squares, SHAPE_GAME_SQUARE, c, width, 30, -30, H - 150);
        square.name = "demoSquare";
        TweenSpec slide;
        slide.to.x = W + 30;
        slide.time = 2000;
        slide.onComplete = [this, ref = square.weak<Image>()]
        {
            if (Image* s = ref.get())
                s->removeSelf();
            demoSquare();
        };
        app_.stashTween(square, slide);
    }

    bool toTutorial(const TouchEvent& e)
    {
        if (e.phase != TouchEvent::Phase::Began || !e.target || e.target->done)
            return true;
        playSound(app_, app_.Sound.sndClick);
        app_.engine.scenes().gotoScene(SCENE_TUTORIAL, ANIM_FADE, 500);
        return true;
    }

    App& app_;
    WeakRef<Group> group_;
    WeakRef<Group> squares_;
    std::unique_ptr<Character> tuk_, pim_;
};

} // namespace

std::unique_ptr<Scene> makeHowToPlayScene(App& app)
{
    return std::make_unique<HowToPlayScene>(app);
}

} // namespace mh
