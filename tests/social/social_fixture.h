#pragma once
// A headless app that is online, answers HTTP on the next step and collects its trace, with the
// taps and drags a player gives.

#include "app/scenes.h"
#include "fixtures/headless_app.h"
#include "platform/harness/harness.h"
#include "social/entry_points.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace mh::test
{

class SocialApp : public HeadlessApp
{
public:
    SocialApp()
    {
        engine().http().setOnline(true);
        engine().http().setBlocking(true);
        app().info[INFO_ENTER] = 1; // the rating prompt stays away
        engine().trace().sink = [this](const std::string& line) { trace.push_back(nlohmann::json::parse(line)); };
        // Replies as the game's own trace shows them.
        engine().http().onReply = [this](const HttpReply& r)
        { engine().trace().write("http-reply", {{"url", r.url}, {"status", r.status}}); };
    }

    /// Trace lines named ev whose fields include every field of match.
    std::vector<nlohmann::json> lines(const std::string& ev, const nlohmann::json& match = nlohmann::json::object()) const
    {
        std::vector<nlohmann::json> out;
        for (const auto& l : trace)
        {
            if (l["ev"] != ev)
                continue;
            bool all = true;
            for (const auto& [k, v] : match.items())
                all = all && l.contains(k) && l[k] == v;
            if (all)
                out.push_back(l);
        }
        return out;
    }

    /// The centre of the visible, top-most object named name (fails the test when there is none).
    Point centre(const std::string& name)
    {
        DisplayObject* o = findTopMost(engine().stage(), name);
        EXPECT_NE(o, nullptr) << name;
        if (!o)
            return {-1000, -1000};
        Bounds b = o->worldBounds();
        return {(b.xMin + b.xMax) / 2, (b.yMin + b.yMax) / 2};
    }

    /// A finger that goes down on name, moves dy in small steps and lifts, then 50 ms pass.
    void drag(const std::string& name, float dy)
    {
        Point p = centre(name);
        engine().touch(7, TouchEvent::Phase::Began, p.x, p.y);
        const int steps = 5;
        for (int i = 1; i <= steps; ++i)
        {
            engine().touch(7, TouchEvent::Phase::Moved, p.x, p.y + dy * static_cast<float>(i) / steps);
            stepMs(17);
        }
        engine().touch(7, TouchEvent::Phase::Ended, p.x, p.y + dy);
        stepMs(50);
    }
    void tap(const std::string& name) { drag(name, 0); }

    std::vector<nlohmann::json> trace;
};

} // namespace mh::test
