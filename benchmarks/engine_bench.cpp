// Engine costs: one logic step with a busy stage, and a headless render of many rotated pictures.

#include "platform/engine/engine.h"
#include "platform/backends/video/renderer.h"

#include <cmath>
#include <cstdlib>
#include <vector>

#include <benchmark/benchmark.h>
#include <box2d/box2d.h>

namespace
{

mh::EngineOptions options(int w, int h)
{
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    mh::EngineOptions o;
    o.headless = true;
    o.pixelWidth = w;
    o.pixelHeight = h;
    o.resourceDir = MIRRORHOP_ASSETS_DIR;
    o.audio = false;
    return o;
}

// A stage busier than any play field: a mirrored group of pictures, fifty of them with bodies, running
// tweens and timers, a touch listener on every tenth object, and a tap (two touches) every step.
void fill(mh::Engine& e, int objects, int tweens)
{
    using namespace mh;
    Group& field = e.sceneLayer().insert(std::make_unique<Group>());
    field.x = 480;
    field.xScale = -1;
    for (int i = 0; i < objects; ++i)
    {
        auto img = std::make_unique<Image>("images/icons/squareGame.png", 40, 40);
        img->x = static_cast<float>(i % 24) * 20;
        img->y = static_cast<float>(i / 24) * 20;
        img->rotation = static_cast<float>(i);
        if (i % 10 == 0)
            img->touch = [](const TouchEvent&) { return false; };
        Image& ref = field.insert(std::move(img));
        // About as many bodies as a busy run has: two characters, the lines and the pieces in all lanes.
        if (i % 20 == 0)
            e.physics().addBody(ref, {.shape = BodySpec::Shape::Circle, .radius = 18, .isSensor = true});
        if (i < tweens)
        {
            TweenSpec setup;
            setup.to.y = ref.y + 800;
            setup.to.rotation = 360;
            setup.time = 1e9;
            e.tweens().to(ref, setup);
        }
    }
    for (int i = 0; i < 50; ++i)
        e.timers().after(1e9, [] {});
}

void BM_FrameUpdate(benchmark::State& state)
{
    mh::Engine e(options(480, 854));
    std::string error;
    if (!e.init(error))
    {
        state.SkipWithError(error.c_str());
        return;
    }
    fill(e, 1000, 500);
    int finger = 1;
    for (auto _ : state)
    {
        e.touch(finger, mh::TouchEvent::Phase::Began, 240, 400);
        e.touch(finger, mh::TouchEvent::Phase::Ended, 240, 400);
        ++finger;
        e.step();
    }
    state.counters["objects"] = static_cast<double>(e.stage().countObjects());
}
BENCHMARK(BM_FrameUpdate)->Unit(benchmark::kMicrosecond);

// The floor of BM_FrameUpdate: the same work with nothing but flat arrays and plain Box2D. 1,000
// positioned and turned objects in a mirrored field, 500 linear tweens of y and rotation, 50 timers
// looked at, 50 sensor bodies put where their objects are and stepped, and a tap (two hit tests that
// look at every tenth object's turned box, from the top down).
void BM_FloorFrameUpdate(benchmark::State& state)
{
    constexpr int objects = 1000, tweens = 500, timers = 50;
    constexpr float scale = 50; // pixels a metre, as the engine's world
    std::vector<float> x(objects), y(objects), rot(objects);
    std::vector<float> fromY(tweens), toY(tweens), fromRot(tweens), toRot(tweens);
    std::vector<double> due(timers, 1e9);
    for (int i = 0; i < objects; ++i)
    {
        x[i] = static_cast<float>(i % 24) * 20;
        y[i] = static_cast<float>(i / 24) * 20;
        rot[i] = static_cast<float>(i);
    }
    for (int i = 0; i < tweens; ++i)
    {
        fromY[i] = y[i];
        toY[i] = y[i] + 800;
        fromRot[i] = rot[i];
        toRot[i] = 360;
    }
    b2World world(b2Vec2(0, 0));
    std::vector<std::pair<int, b2Body*>> bodies;
    for (int i = 0; i < objects; i += 20)
    {
        b2BodyDef def;
        def.type = b2_dynamicBody;
        def.allowSleep = false;
        b2Body* body = world.CreateBody(&def);
        b2CircleShape circle;
        circle.m_radius = 18 / scale;
        b2FixtureDef fixture;
        fixture.shape = &circle;
        fixture.isSensor = true;
        body->CreateFixture(&fixture);
        bodies.emplace_back(i, body);
    }
    double now = 0, start = 0, time = 1e9;
    int fired = 0, hits = 0;
    auto tap = [&](float px, float py)
    {
        for (int i = objects - 1; i >= 0; --i)
        {
            if (i % 10 != 0)
                continue;
            // The object's frame: mirrored about x = 240, turned about its centre.
            float ox = 480 - x[i], oy = y[i];
            float rad = -rot[i] * 3.14159265f / 180;
            float dx = px - ox, dy = py - oy;
            float lx = -(std::cos(rad) * dx - std::sin(rad) * dy), ly = std::sin(rad) * dx + std::cos(rad) * dy;
            if (std::fabs(lx) <= 20 && std::fabs(ly) <= 20)
                ++hits;
        }
    };
    for (auto _ : state)
    {
        tap(240, 400);
        tap(240, 400);
        now += 1000.0 / 60;
        for (int i = 0; i < timers; ++i)
            if (due[i] <= now)
                ++fired;
        float t = static_cast<float>((now - start) / time);
        for (int i = 0; i < tweens; ++i)
        {
            y[i] = fromY[i] + (toY[i] - fromY[i]) * t;
            rot[i] = fromRot[i] + (toRot[i] - fromRot[i]) * t;
        }
        for (auto& [i, body] : bodies)
        {
            body->SetTransform(b2Vec2((480 - x[i]) / scale, y[i] / scale), -rot[i] * 3.14159265f / 180);
            body->SetLinearVelocity(b2Vec2(0, 0));
            body->SetAngularVelocity(0);
        }
        world.Step(1.0f / 60, 8, 3);
        benchmark::DoNotOptimize(y.data());
        benchmark::DoNotOptimize(rot.data());
    }
    benchmark::DoNotOptimize(fired);
    benchmark::DoNotOptimize(hits);
}
BENCHMARK(BM_FloorFrameUpdate)->Unit(benchmark::kMicrosecond);

// Taking 10,000 children out of a group oldest first, as a scene's end does with its pieces.
void BM_GroupReleaseOldestFirst(benchmark::State& state)
{
    const auto n = static_cast<size_t>(state.range(0));
    for (auto _ : state)
    {
        state.PauseTiming();
        mh::Group g;
        std::vector<mh::DisplayObject*> kids;
        for (size_t i = 0; i < n; ++i)
            kids.push_back(&g.insert(std::make_unique<mh::Rect>(1.0f, 1.0f)));
        state.ResumeTiming();
        for (mh::DisplayObject* k : kids)
            g.remove(*k);
        benchmark::DoNotOptimize(g.numChildren());
    }
}
BENCHMARK(BM_GroupReleaseOldestFirst)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_HeadlessRender300Rotated(benchmark::State& state)
{
    mh::Engine e(options(480, 854));
    std::string error;
    if (!e.init(error))
    {
        state.SkipWithError(error.c_str());
        return;
    }
    fill(e, 300, 0);
    e.render(false);
    for (auto _ : state)
        e.render(false);
}
BENCHMARK(BM_HeadlessRender300Rotated)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
