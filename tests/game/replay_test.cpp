// A run's replay: kept with the best, and played again without a window it gives the run's total; a
// replay that was changed gives another answer or none.

#include "fixtures/game_run.h"
#include "game/replay.h"
#include "store/local_store.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

using mh::test::GameRun;
using mh::test::runGame;
using mh::test::TempDir;

namespace
{

struct PlayedRun
{
    std::string replay;
    long long best = 0;
};

PlayedRun autoplayedRun(unsigned long long seed, const std::string& script = "")
{
    TempDir data;
    GameRun run = runGame({.script = script,
                           .dataDir = data.path(),
                           .extraArgs = {"--autoplay"},
                           .seed = seed,
                           .until = 400000});
    EXPECT_EQ(run.status, 0) << run.stderrText;
    mh::LocalStore db;
    EXPECT_TRUE(db.openDB(data.path(), MIRRORHOP_ASSETS_DIR));
    return {db.readReplay("unknown"), db.readScore("unknown")};
}

TEST(Replay, AnAutoplayedBestReplaysToItsTotal)
{
    const struct
    {
        unsigned long long seed;
        const char* script;
    } cases[] = {
        {3, ""},
        {5, ""},
        // Suspended and resumed in the middle of the first run, which stays the best.
        {4, "60000 suspend\n90000 resume\n"},
        // The first run is left by the back key; a later run, on the same physics world, is the best.
        {4, "30000 key back\n"},
    };
    std::vector<std::string> replays;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.seed) + " " + c.script);
        const PlayedRun run = autoplayedRun(c.seed, c.script);
        replays.push_back(run.replay);
        ASSERT_GT(run.best, 0);
        ASSERT_FALSE(run.replay.empty());
        const mh::ReplayVerdict verdict = mh::verifyReplay(run.replay, MIRRORHOP_ASSETS_DIR);
        EXPECT_TRUE(verdict.ok) << verdict.why;
        EXPECT_EQ(verdict.total, run.best);
        EXPECT_EQ(verdict.player, "unknown");
        // The game's checkpoints of the run's state are the re-play's, every one.
        EXPECT_EQ(verdict.partsAt, -1);
    }
    // Each game's seed gives its runs their own seeds.
    std::string why;
    EXPECT_NE(mh::decodeReplay(replays[0], why)->seed, mh::decodeReplay(replays[1], why)->seed);
}

TEST(Replay, AChangedReplayGivesAnotherTotalOrNone)
{
    const PlayedRun run = autoplayedRun(3);
    std::string why;
    const std::optional<mh::Replay> decoded = mh::decodeReplay(run.replay, why);
    ASSERT_TRUE(decoded) << why;
    ASSERT_GE(decoded->inputs.size(), 4u);
    EXPECT_EQ(mh::encodeReplay(*decoded), run.replay);

    auto changed = [&](auto change)
    {
        mh::Replay r = *decoded;
        change(r);
        return mh::encodeReplay(r);
    };
    const struct
    {
        const char* what;
        std::string bytes;
        const char* why; ///< "" when the re-play runs and must give another total or end elsewhere
    } cases[] = {
        {"another seed", changed([](mh::Replay& r) { r.seed ^= 1; }), ""},
        // Re-plays to the same total, but as another player's run.
        {"another player", changed([](mh::Replay& r) { r.player = "20240101000000"; }), ""},
        {"a player id too long", changed([](mh::Replay& r) { r.player.assign(65, '1'); }),
         "a player id longer"},
        {"a tap moved", changed([](mh::Replay& r) { r.inputs[r.inputs.size() / 2].step += 7; }), ""},
        {"taps left out", changed([](mh::Replay& r) { r.inputs.resize(r.inputs.size() / 2); }), ""},
        {"cut short", run.replay.substr(0, run.replay.size() - 1), "the replay is cut short"},
        {"not a replay", "hello, world", "not a replay"},
        {"another format", std::string(run.replay).replace(3, 1, 1, '\x09'), "unknown replay format 9"},
        // Recorded with each C library's own float functions.
        {"the format before checkpoints", std::string(run.replay).replace(3, 1, 1, '\x02'),
         "unknown replay format 2"},
        {"more checkpoints than steps",
         changed([](mh::Replay& r)
                 { r.checkpoints.resize(static_cast<size_t>(r.endStep / mh::REPLAY_CHECKPOINT_STEPS + 1)); }),
         "more checkpoints"},
        {"another rules version", changed([](mh::Replay& r) { r.rules = 99; }), "unknown rules version 99"},
        {"a billion steps", changed([](mh::Replay& r) { r.endStep = 1000000000; }), "the run claims"},
        {"a million inputs", changed([](mh::Replay& r) { r.inputs.resize(1000000, r.inputs.back()); }),
         "the run claims"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const mh::ReplayVerdict verdict = mh::verifyReplay(c.bytes, MIRRORHOP_ASSETS_DIR);
        EXPECT_FALSE(verdict.ok && verdict.total == run.best && verdict.player == "unknown");
        if (*c.why)
            EXPECT_NE(verdict.why.find(c.why), std::string::npos) << verdict.why;
    }
}

TEST(Replay, ACheckpointThatDiffersNamesItsStepAndLeavesTheTotal)
{
    // Where a re-play parts from the recorded run (another build's arithmetic) is named, and the total
    // is still the re-play's own.
    const PlayedRun run = autoplayedRun(5);
    std::string why;
    mh::Replay r = *mh::decodeReplay(run.replay, why);
    ASSERT_GE(r.checkpoints.size(), 3u);
    r.checkpoints[1] ^= 1;
    const mh::ReplayVerdict verdict = mh::verifyReplay(mh::encodeReplay(r), MIRRORHOP_ASSETS_DIR);
    EXPECT_TRUE(verdict.ok) << verdict.why;
    EXPECT_EQ(verdict.total, run.best);
    EXPECT_EQ(verdict.partsAt, 2 * mh::REPLAY_CHECKPOINT_STEPS);
}

TEST(Replay, HeaderValuesCarryEveryByteAndRefuseAnythingElse)
{
    std::string all;
    for (int c = 0; c < 256; ++c)
        all += static_cast<char>(c);
    for (size_t n : {0u, 1u, 2u, 3u, 4u, 256u})
        EXPECT_EQ(mh::replayFromHeaderValue(mh::replayHeaderValue(all.substr(0, n))), all.substr(0, n));
    for (const char* bad : {"a", "ab=", "a b", "AB", "abcd+/"})
        EXPECT_FALSE(mh::replayFromHeaderValue(bad)) << bad;
}

} // namespace
