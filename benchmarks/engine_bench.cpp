// Engine costs: one logic step with a busy stage, and a headless render of many rotated pictures.

#include "platform/engine.h"
#include "platform/renderer.h"

#include <cstdlib>

#include <benchmark/benchmark.h>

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
