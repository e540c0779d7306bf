/*
 * Exercises two vendor services without a network: analytics that append JSON lines to a local
 * file, and an ad provider that answers with errors. Both need init() first; calls made before it
 * leave no file and bring no event.
 */
#include "fixtures/game_run.h"
#include "platform/backends/files/files.h"
#include "platform/core/log.h"
#include "platform/core/timer.h"
#include "platform/vendors/vendor.h"

#include <filesystem>

#include <gtest/gtest.h>

using namespace mh;

TEST(Analytics, EventsBecomeLinesInTheDataFolderOnceSetUpAndTheFileIsMovedAsideWhenFull)
{
    mh::test::TempDir dir;
    Trace trace;
    Log log;
    Analytics analytics(trace, log);
    const std::string file = dir.path() + "/analytics.jsonl";
    analytics.setFile(file, 200);
    analytics.logEvent("before the probe");
    EXPECT_FALSE(std::filesystem::exists(file));
    analytics.init("KEY");
    for (int i = 0; i < 6; ++i)
        analytics.logEvent("Our wall - Game " + std::to_string(i));
    std::string current, older;
    ASSERT_TRUE(readFile(file, current));
    ASSERT_TRUE(readFile(file + ".1", older));
    // The file moved aside may pass the limit of 200 bytes by up to 80, room for one more line.
    EXPECT_LE(older.size(), 200u + 80u);
    size_t lines = 0;
    // Counts across both files, so an event lost in the move would show. A line counts once its
    // newline is there.
    for (const std::string& text : {older, current})
        for (size_t at = 0, next; (next = text.find('\n', at)) != std::string::npos; at = next + 1, ++lines)
        {
            auto line = nlohmann::json::parse(text.substr(at, next - at));
            EXPECT_EQ(line["name"].get<std::string>().rfind("Our wall - Game ", 0), 0u);
            EXPECT_EQ(line["time"].get<std::string>().size(), 20u) << "2026-12-24T03:04:05Z";
        }
    EXPECT_EQ(lines, 6u);
}

TEST(AdProvider, AnswersEveryInterstitialWithAnErrorOnALaterStep)
{
    Trace trace;
    Timers timers;
    AdProvider ads(trace, timers);
    std::vector<AdEvent> events;
    ads.show("interstitial", 0, 0, "unit", false); // not set up: nobody to answer
    ads.init("admob", "unit", [&](const AdEvent& e) { events.push_back(e); });
    ads.show("interstitial", 0, 0, "unit", false);
    EXPECT_TRUE(events.empty());
    // The answer comes from a timer, so show() returns before the callback runs. Exactly one event
    // also proves that the show() before init() gets no late answer.
    timers.update(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, "interstitial");
    EXPECT_TRUE(events[0].isError);
}
