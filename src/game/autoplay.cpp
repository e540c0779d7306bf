// The autoplay bot: a player that looks at the screen and touches it, for soak tests, benchmarks and
// demo shots. It never changes a rule: it reads where the objects are drawn and taps like a finger.
//
//   | screen             | what it does                                                           |
//   | menus, result      | presses the Play button once it has settled (1.5 s after it appears)   |
//   | how-to-play        | presses Play                                                           |
//   | tutorial           | double-taps the highlighted half; presses Play at the end              |
//   | rating prompt      | answers it, rate or not now, as the game's seed decides                |
//   | game               | per character: finds the next row of objects coming at it, decides to  |
//   |                    | stay, jump or high-jump by the lanes of squares and stars, and taps    |
//   |                    | its half when the row is due                                           |
//
// It misses one row in four that it would jump on purpose, so that runs end and a soak sees many of them
// (the harness's --autoplay; a style of its own can miss more or less often, from the first step on).
//
// Geometry the bot relies on (what a player learns): lanes at 20.5, 83.5 and 146.5 from the centre
// line; a jump clears the ground lane about 100..800 ms after the tap and reaches the middle lane; a
// high jump (second tap 100 ms later) clears the middle lane about 170..870 ms after the first tap and
// reaches the outer lane; times scale with the level's speed, which shows in how fast objects move.

#include "game/scenes.h"
#include "platform/harness/harness.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <set>

namespace mh
{

namespace
{

constexpr int FINGER_BASE = 7000;

struct Bot
{
    Bot(App& app, const AutoplayStyle& style)
        : app(app)
        , style(style)
        , dice(style.diceSeed)
    {
    }

    App& app;
    const AutoplayStyle style;
    std::string scene;
    double sceneSince = 0;
    double lastPress = -1e9;
    std::map<const DisplayObject*, float> lastY;
    std::set<const DisplayObject*> handled;
    struct Half
    {
        double busyUntil = 0;
        double secondTapAt = -1;
        float tapX = 0;
    };
    std::map<std::string, Half> halves; // by character name
    int finger = FINGER_BASE;
    // Like a person, the bot now and then misses a row (its own dice: the game's are left alone), so a
    // long soak goes through many runs and result screens.
    std::mt19937 dice;
    // Its answer to the rating prompt follows the game's seed (dice of its own, too).
    std::mt19937 promptDice{static_cast<std::mt19937::result_type>(app.options.seed * 2654435761u + 1)};
    int gamesSeen = 0;
    bool lapses(double now) const { return gamesSeen > 1 || now - sceneSince > style.carefulMs; }

    void tap(float x, float y)
    {
        int id = finger++;
        if (finger > FINGER_BASE + 1000)
            finger = FINGER_BASE;
        app.engine.touch(id, TouchEvent::Phase::Began, x, y);
        app.engine.touch(id, TouchEvent::Phase::Ended, x, y);
    }

    void step(double now)
    {
        SceneManager& scenes = app.engine.scenes();
        if (scenes.currentName() != scene)
        {
            scene = scenes.currentName();
            sceneSince = now;
            if (scene == SCENE_GAME)
                ++gamesSeen;
            lastY.clear();
            handled.clear();
            halves.clear();
        }
        if (scenes.isTransitioning())
            return;
        if (scene == SCENE_GAME)
            play(now);
        else
            navigate(now);
    }

    void navigate(double now)
    {
        if (auto it = halves.find("veil");
            it != halves.end() && it->second.secondTapAt >= 0 && now >= it->second.secondTapAt)
        {
            it->second.secondTapAt = -1;
            tap(it->second.tapX, app.Global.screenHeight / 2);
        }
        if (now - sceneSince < 1500 || now - lastPress < 1500)
            return;
        Group& stage = app.engine.stage();
        // The rating prompt lies over the result screen and takes every touch until it is answered.
        if (DisplayObject* prompt = findTopMost(app.engine.topLayer(), "ratePrompt");
            prompt && prompt->type() == ObjectType::Group)
        {
            const char* answer = promptDice() % 2 ? "Rate the game" : "Not now";
            if (DisplayObject* button = findTopMost(static_cast<Group&>(*prompt), answer))
            {
                Bounds b = button->worldBounds();
                lastPress = now;
                tap((b.xMin + b.xMax) / 2, (b.yMin + b.yMax) / 2);
            }
            return;
        }
        if (DisplayObject* play = findTopMost(stage, BUTTON_PLAY); play && !play->done)
        {
            Bounds b = play->worldBounds();
            lastPress = now;
            tap((b.xMin + b.xMax) / 2, (b.yMin + b.yMax) / 2);
            return;
        }
        if (scene == SCENE_TUTORIAL)
        {
            // The half to tap wears a light veil.
            DisplayObject* veil = nullptr;
            forEachObject(app.engine.sceneLayer(),
                          [&](DisplayObject& o)
                          {
                              if (o.type() == ObjectType::Rect && std::fabs(o.alpha - 0.2f) < 0.01f &&
                                  o.worldVisible())
                                  veil = &o;
                          });
            if (veil)
            {
                Bounds b = veil->worldBounds();
                float x = (b.xMin + b.xMax) / 2, y = (b.yMin + b.yMax) / 2;
                lastPress = now;
                tap(x, y);
                halves["veil"] = {0, now + 100, x};
            }
        }
    }

    void play(double now)
    {
        const float W = app.Global.screenWidth, H = app.Global.screenHeight;
        Group& stage = app.engine.stage();
        DisplayObject* fieldObject = findTopMost(stage, "playField");
        if (!fieldObject || fieldObject->type() != ObjectType::Group)
            return;
        auto& field = static_cast<Group&>(*fieldObject);
        double frame = app.engine.frameMs();

        // Where everything is now, and how fast it moves along the screen.
        struct Seen
        {
            const DisplayObject* object;
            float x, y, length, vy;
            bool square;
        };
        std::vector<Seen> seen;
        std::map<const DisplayObject*, float> nowY;
        for (size_t i = 0; i < field.numChildren(); ++i)
        {
            DisplayObject& o = field.child(i);
            if (o.type() != ObjectType::Image || o.alpha < 0.05f)
                continue;
            bool square = o.name == "square";
            if (!square && o.name != "star" && o.name != "heart")
                continue;
            Bounds b = o.worldBounds();
            float x = (b.xMin + b.xMax) / 2, y = (b.yMin + b.yMax) / 2;
            nowY[&o] = y;
            auto it = lastY.find(&o);
            if (it == lastY.end())
                continue;
            seen.push_back({&o, x, y, b.yMax - b.yMin, static_cast<float>((y - it->second) / frame), square});
        }
        lastY = std::move(nowY);
        std::erase_if(handled, [&](const DisplayObject* o) { return !lastY.count(o); });

        bool squeezed = std::fabs(field.xScale) < 0.99f;
        for (const char* name : {"pim", "tuk"})
        {
            DisplayObject* c = findTopMost(field, name);
            if (!c)
                continue;
            Half& half = halves[name];
            if (half.secondTapAt >= 0 && now >= half.secondTapAt)
            {
                half.secondTapAt = -1;
                tap(half.tapX, H / 2);
            }
            Point at = c->worldTransform().apply({0, 0});
            bool leftHalf = at.x < W / 2;
            // The next row coming at this character.
            const Seen* first = nullptr;
            double firstT = 1e9;
            for (const Seen& s : seen)
            {
                if ((s.x < W / 2) != leftHalf || handled.count(s.object) || std::fabs(s.vy) < 0.01f)
                    continue;
                double t = (H / 2 - s.y) / s.vy;
                if (t < 0)
                    continue;
                if (t < firstT)
                {
                    firstT = t;
                    first = &s;
                }
            }
            if (!first)
                continue;
            double scale = (H / 2 + 320) / (30 * std::fabs(first->vy)) / 100; // level speed / 100
            bool square[3] = {false, false, false}, pickup[3] = {false, false, false};
            std::vector<const DisplayObject*> row;
            for (const Seen& s : seen)
            {
                if ((s.x < W / 2) != leftHalf || handled.count(s.object) || std::fabs(s.vy) < 0.01f)
                    continue;
                double t = (H / 2 - s.y) / s.vy;
                if (t < firstT - 1 || t > firstT + 80 * scale)
                    continue;
                int lane =
                    std::clamp(static_cast<int>(std::lround((std::fabs(s.x - W / 2) - 20.5f) / 63)), 0, 2);
                (s.square ? square : pickup)[lane] = true;
                row.push_back(s.object);
            }
            enum
            {
                Stay,
                Jump,
                High
            } action = Stay;
            if (square[0])
                action = square[1] || (pickup[2] && !square[2]) ? High : Jump;
            else if (square[1])
                action = Stay;
            else if (pickup[2] && !square[2])
                action = High;
            else if (pickup[1])
                action = Jump;
            double lead = (action == High ? 520 : 450) * scale;
            if (action == Stay)
            {
                if (firstT < 200 * scale)
                    handled.insert(row.begin(), row.end());
                continue;
            }
            if (firstT > lead)
                continue;
            handled.insert(row.begin(), row.end());
            if (lapses(now) && std::uniform_int_distribution<int>(1, style.lapseOneIn)(dice) == 1)
                continue;
            bool ready = now >= half.busyUntil && std::fabs(at.x - W / 2) <= 36 && !squeezed;
            if (!ready)
                continue;
            half.tapX = leftHalf ? W / 4 : W * 3 / 4;
            tap(half.tapX, H / 2);
            double u = 0.7 * 100 * scale;
            half.busyUntil = now + 14 * u + 60;
            if (action == High)
            {
                half.secondTapAt = now + 100;
                half.busyUntil = now + 100 + 7 * u + 50 + 7 * u + 60;
            }
        }
    }
};

} // namespace

void startAutoplay(App& app, const AutoplayStyle& style)
{
    auto bot = std::make_shared<Bot>(app, style);
    app.engine.addUpdater(app.engine.stage().weak(), [bot](double now) { bot->step(now); });
    app.engine.trace().write("autoplay", {{"on", true}});
}

} // namespace mh
