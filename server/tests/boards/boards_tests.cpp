/*
 * Checks the in-memory ranking parts against simple reference models: an ordered key set against
 * std::set, a row store against std::map, and a board index and window rule against ranks worked
 * out by hand. The randomised tests apply each change to both sides and compare as they go, then
 * compare everything once more at the end. The generators have fixed seeds, so a failure comes
 * back with the same sequence of operations. What ties the parts together is the rank key, a
 * number built from a score and a sequence number, where a smaller key means a better place.
 */
#include "boards/board_index.h"
#include "boards/player_rows.h"
#include "boards/rank_key.h"
#include "boards/window.h"

#include <map>
#include <random>
#include <set>

#include <gtest/gtest.h>

using namespace mh;

// The block structure against std::set, through enough operations to split and empty blocks.
TEST(OrderedKeys, AgreesWithOrderedSetThroughInsertsErasesAndSplits)
{
    struct Case
    {
        const char* name;
        size_t preload, ops;
        int64_t keyRange;
        double eraseShare;
    };
    // The last case loses about 0.8 keys per operation net, so its 3,000 or fewer preloaded keys
    // run out well before 8,000 operations, and the rest of the run works on an empty or nearly
    // empty structure.
    const Case cases[] = {
        {"empty start, mostly inserts", 0, 20'000, 1'000'000, 0.2},
        {"bulk loaded, churn", 5'000, 20'000, 50'000, 0.5},
        {"narrow key range, repeats", 0, 10'000, 3'000, 0.45},
        {"drain to empty", 3'000, 8'000, 10'000, 0.9},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::mt19937_64 rng(42);
        std::uniform_int_distribution<int64_t> key(0, c.keyRange);
        OrderedKeys keys;
        std::set<int64_t> ref;
        for (size_t i = 0; i < c.preload; ++i)
            ref.insert(key(rng));
        // The preload goes through the set first because walking it yields the keys sorted and
        // without repeats. Repeated draws collapse there, so fewer than c.preload keys may be
        // loaded.
        for (int64_t k : ref)
            keys.appendSorted(k);
        for (size_t i = 0; i < c.ops; ++i)
        {
            int64_t k = key(rng);
            if (std::uniform_real_distribution<>(0, 1)(rng) < c.eraseShare)
            {
                // Capping k at the largest key keeps lower_bound from returning end(), so the
                // erase hits a present key whenever there is one: with keys 10 and 20, k = 12 and
                // k = 25 both erase 20. With an empty set k itself is erased, and both sides must
                // report that nothing was removed.
                int64_t target = ref.empty() ? k : *ref.lower_bound(std::min(k, *ref.rbegin()));
                ASSERT_EQ(keys.erase(target), ref.erase(target) == 1);
            }
            else
            {
                ASSERT_EQ(keys.insert(k), ref.insert(k).second);
            }
            // The reference needs a linear walk through the set for each position, so these checks
            // run on a sample of the operations only.
            if (i % 97 == 0)
            {
                ASSERT_EQ(keys.size(), ref.size());
                int64_t probe = key(rng);
                size_t less = static_cast<size_t>(std::distance(ref.begin(), ref.lower_bound(probe)));
                ASSERT_EQ(keys.countLess(probe), less);
                if (!ref.empty())
                {
                    // The remainder keeps the index valid when the probe lies above every key:
                    // less then equals the size and wraps to 0.
                    size_t idx = less % ref.size();
                    ASSERT_EQ(keys.at(idx), *std::next(ref.begin(), static_cast<std::ptrdiff_t>(idx)));
                }
                ASSERT_EQ(keys.contains(probe), ref.count(probe) == 1);
                std::vector<int64_t> window, expected;
                auto from = ref.lower_bound(probe);
                // Walks backwards from the probe and inserts at the front, so that the expected
                // keys stay in increasing order. Near either end of the set fewer than ten are
                // found, and the window must be equally short.
                for (auto it = from; it != ref.begin() && expected.size() < 10;)
                    expected.insert(expected.begin(), *--it);
                size_t below = 0;
                for (auto it = from; it != ref.end() && below < 10; ++it, ++below)
                    expected.push_back(*it);
                keys.window(probe, 10, 10, &window);
                ASSERT_EQ(window, expected) << "10 keys below the probe and 10 from it on";
            }
        }
        size_t i = 0;
        for (int64_t k : ref)
            ASSERT_EQ(keys.at(i++), k);
        // One past the last index must give an empty optional.
        EXPECT_FALSE(keys.at(ref.size()).has_value());
    }
}

// Rows found by id and by rank key agree with a plain map through growth (or a bulk load in any key order,
// which visits the keys in increasing order), re-keying and profile changes; a key a player has left finds
// nobody.
TEST(PlayerRows, FindsEachRowByIdAndByItsCurrentKeyOnly)
{
    for (bool bulk : {false, true})
    {
        SCOPED_TRACE(bulk ? "bulk load" : "one by one");
        PlayerRows rows;
        std::map<std::string, Player> ref;
        std::mt19937_64 rng(7);
        // An ASSERT inside this lambda leaves only the lambda, so the test carries on with the
        // next player after a mismatch.
        auto check = [&](const Player& want)
        {
            Player got;
            ASSERT_TRUE(rows.byId(want.id, &got));
            EXPECT_EQ(std::tie(got.id, got.name, got.fbId, got.country, got.score, got.rankKey, got.revision,
                               got.proof),
                      std::tie(want.id, want.name, want.fbId, want.country, want.score, want.rankKey, want.revision,
                               want.proof));
            ASSERT_TRUE(rows.byKey(want.rankKey, &got));
            EXPECT_EQ(got.id, want.id);
        };
        // Scores take only 1,000 values at first, so thousands of players tie. The running number
        // keeps their rank keys distinct, which finding a row by its key depends on.
        int64_t seq = 0;
        // Enough rows for the bulk load to sort in parts on several threads.
        constexpr int kPlayers = 70'000;
        if (bulk)
            rows.reserve(kPlayers);
        for (int i = 0; i < kPlayers; ++i)
        {
            Player p;
            p.id = std::to_string(10'000'000'000'000 + i);
            p.name = i % 3 ? "player" + std::to_string(i) : "Ünïcode & name " + std::to_string(i);
            if (i % 4 == 0)
                p.fbId = std::to_string(900 + i);
            p.country = i % 198;
            p.score = static_cast<int64_t>(rng() % 1000);
            p.rankKey = makeRankKey(p.score, seq++);
            // Revisions far up their range beside every proof: the two share a field.
            p.revision = (int64_t{1} << 60) + seq;
            p.proof = static_cast<BestProof>(i % 3);
            if (bulk)
                rows.append(p);
            else
                rows.put(p);
            ref[p.id] = p;
        }
        if (bulk)
        {
            std::vector<std::pair<int64_t, int>> visited;
            // The bulk path has an order of its own: reserve, then every append, then finishLoad,
            // and only after that the lookups.
            rows.finishLoad([&](int country, int64_t key) { visited.emplace_back(key, country); });
            std::vector<std::pair<int64_t, int>> want;
            for (const auto& [id, p] : ref)
                want.emplace_back(p.rankKey, p.country);
            // The key comes first in each pair, so this sorts by rank key, whereas the map had
            // yielded the rows by id.
            std::sort(want.begin(), want.end());
            EXPECT_EQ(visited, want) << "every row's key once, in increasing order";
        }
        // Random players picked through a list of ids: walking the map to a random place is slow.
        std::vector<std::string> ids;
        ids.reserve(ref.size());
        for (const auto& [id, p] : ref)
            ids.push_back(id);
        for (int i = 0; i < 20'000; ++i)
        {
            // A reference into the map, so the edits below change the expected row as well. The
            // old key has to be copied before it is overwritten.
            Player& p = ref[ids[rng() % ids.size()]];
            int64_t oldKey = p.rankKey;
            if (i % 5 == 0)
            {
                p.name = "renamed" + std::to_string(i);
                p.country = (p.country + 1) % 198;
                p.fbId = std::to_string(i);
                // A put with a known id and an unchanged key replaces the row's other fields. It
                // must not add a row, which the size check after the loop would show.
                rows.put(p);
            }
            else
            {
                p.score += 1 + static_cast<int64_t>(rng() % 50);
                p.rankKey = makeRankKey(p.score, seq++);
                p.revision = (int64_t{1} << 60) + seq;
                p.proof = static_cast<BestProof>(i % 2);
                ASSERT_TRUE(rows.rekey(p.id, p.rankKey, p.revision, p.proof));
                Player gone;
                EXPECT_FALSE(rows.byKey(oldKey, &gone)) << "the key the player left";
            }
            check(p);
        }
        EXPECT_EQ(rows.size(), ref.size());
        for (const auto& [id, p] : ref)
            check(p);
        // A board's rows at once (more than one step of the overlapped lookups) are the rows one by one; a
        // key without a row among them fails the whole.
        std::vector<int64_t> keys;
        // The stride of 997 picks 21 different players, at positions 0, 997, 1994 and on to 19,940
        // in the id list.
        for (size_t i = 0; i < 21; ++i)
            keys.push_back(ref[ids[i * 997 % ids.size()]].rankKey);
        std::vector<Player> many(keys.size());
        ASSERT_TRUE(rows.byKeys(keys.data(), keys.size(), many.data()));
        for (size_t i = 0; i < keys.size(); ++i)
        {
            Player one;
            ASSERT_TRUE(rows.byKey(keys[i], &one));
            EXPECT_EQ(std::tie(many[i].id, many[i].name, many[i].fbId, many[i].country, many[i].rankKey),
                      std::tie(one.id, one.name, one.fbId, one.country, one.rankKey));
        }
        keys[17] = makeRankKey(kScoreCeiling, 0);
        EXPECT_FALSE(rows.byKeys(keys.data(), keys.size(), many.data()));
        Player none;
        EXPECT_FALSE(rows.byId("42", &none));
        EXPECT_FALSE(rows.rekey("42", 1));
    }
}

// Renames, longer and shorter, many times over: the rows stay right and the old texts are given back.
TEST(PlayerRows, RenamesGiveBackTheirOldText)
{
    PlayerRows rows;
    const int players = 200;
    for (int i = 0; i < players; ++i)
    {
        Player p;
        p.id = std::to_string(1000 + i);
        p.name = "n" + std::to_string(i);
        p.rankKey = i;
        rows.put(p);
    }
    size_t before = rows.memoryBytes();
    for (int round = 0; round < 500; ++round)
        for (int i = 0; i < players; ++i)
        {
            Player p;
            p.id = std::to_string(1000 + i);
            // Lengths run from 1 to 39 and change each round, by 7 more or 32 fewer, so that a new
            // name often does not fit in the place of the old one.
            p.name = std::string(static_cast<size_t>(1 + (round * 7 + i) % 39), 'a' + static_cast<char>(round % 26));
            if (round % 3 == 0)
                p.fbId = std::to_string(round);
            p.rankKey = i;
            rows.put(p);
            Player got;
            ASSERT_TRUE(rows.byId(p.id, &got));
            ASSERT_EQ(got.name, p.name);
            ASSERT_EQ(got.fbId, p.fbId);
        }
    // Names average 20 bytes, so keeping every old one would cost about 2 MB, far above the 64 KiB
    // allowed here.
    EXPECT_LT(rows.memoryBytes(), before + 64 * 1024) << "100,000 renames leave no trail";
}

// Smaller keys rank first. The score outweighs the whole sequence range: 500 reached at 900 beats
// 499 reached at 1, and even the last sequence number at the score ceiling beats the first at
// score 0.
TEST(RankKey, BetterScoreFirstThenEarlierReached)
{
    EXPECT_LT(makeRankKey(500, 900), makeRankKey(499, 1));
    EXPECT_LT(makeRankKey(500, 1), makeRankKey(500, 2));
    EXPECT_LT(makeRankKey(kScoreCeiling, kSeqMask), makeRankKey(0, 0));
    for (int64_t s : {int64_t{0}, int64_t{1}, int64_t{10'000'000}, kScoreCeiling})
    {
        EXPECT_EQ(scoreOfKey(makeRankKey(s, 12345)), s);
        // No key of a score may sort before this bound, not even the one with sequence number 0.
        EXPECT_LE(firstKeyOfScore(s), makeRankKey(s, 0));
    }
}

TEST(BoardIndex, CompetitionRanksAndCountryMoves)
{
    BoardIndex idx;
    // Scores 100, 90, 90, 80 in country 3, and 90 in country 4.
    idx.add(3, makeRankKey(100, 1));
    idx.add(3, makeRankKey(90, 2));
    idx.add(3, makeRankKey(90, 3));
    idx.add(3, makeRankKey(80, 4));
    idx.add(4, makeRankKey(90, 5));
    // A competition rank is one more than the number of strictly better scores. In the world four
    // scores beat 80, giving 5, while in country 3 only three do, giving 4.
    EXPECT_EQ(idx.rankOfScore(BoardIndex::kWorld, 90), 2u);
    EXPECT_EQ(idx.rankOfScore(BoardIndex::kWorld, 80), 5u);
    EXPECT_EQ(idx.rankOfScore(3, 80), 4u);
    // The ordinal counts keys rather than scores: the 90 with sequence number 5 comes after 100
    // and two earlier 90s, so it is fourth although its rank is 2.
    EXPECT_EQ(idx.standing(BoardIndex::kWorld, makeRankKey(90, 5)).ordinal, 4u);
    // The key stays the same and only the country changes, so the world board must neither lose
    // nor double the entry.
    idx.move(4, makeRankKey(90, 5), 3, makeRankKey(90, 5));
    EXPECT_EQ(idx.boardSize(4), 0u);
    EXPECT_EQ(idx.boardSize(3), 5u);
    EXPECT_EQ(idx.boardSize(BoardIndex::kWorld), 5u);
}

// The window holds 20 rows with the player's own among them, or the whole board if that is
// smaller. The usual split is 10 above and 9 below, and rows lacking on one side are taken from
// the other: place 92 of 100 has only 8 below, so 11 are shown above.
TEST(AroundMe, TwentyRowsShiftedAtEitherEnd)
{
    struct Case
    {
        size_t ordinal, size, above, below;
    };
    const Case cases[] = {
        {1, 1, 0, 0},     {1, 100, 0, 19},   {2, 100, 1, 18}, {11, 100, 10, 9}, {50, 100, 10, 9},
        {92, 100, 11, 8}, {100, 100, 19, 0}, {3, 5, 2, 2},    {20, 20, 19, 0},  {12, 20, 11, 8},
    };
    for (const auto& c : cases)
    {
        Window w = aroundMe(c.ordinal, c.size);
        EXPECT_EQ(w.above, c.above) << c.ordinal << " of " << c.size;
        EXPECT_EQ(w.below, c.below) << c.ordinal << " of " << c.size;
    }
}
