// In-process figures of the leaderboard: around-me from the index, index rebuild and memory,
// the plain SQL rank it replaces, keyset rows and a durable best-score write.
// Store figures need MIRRORHOP_BENCH_DB (an SQLite file from --generate-players);
// server/bench/run-benchmarks.sh sets it.
#include "boards/board_index.h"
#include "boards/rank_key.h"
#include "stores/sqlite/sqlite_store.h"
#include "boards/window.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

using namespace mh;
using Clock = std::chrono::steady_clock;

namespace
{

// One generated set of players, sorted by key over all countries together, so the same list loads
// an index in order and can be sampled by position.
struct Synthetic
{
    std::vector<std::pair<int, int64_t>> players; // (country, key), in key order
};

// The same shape as --generate-players: lognormal scores rounded to tens, Zipf countries.
const Synthetic& synthetic(size_t n)
{
    // Each size is generated once per process and shared by the benchmarks. A std::map keeps
    // references to its elements valid when another size is added, so the returned reference stays
    // good.
    static std::map<size_t, Synthetic> cache;
    auto& s = cache[n];
    if (!s.players.empty())
        return s;
    std::mt19937_64 rng(1);
    std::vector<double> w(kCountryCount);
    for (int c = 0; c < kCountryCount; ++c)
        w[static_cast<size_t>(c)] = 1.0 / std::pow(c + 1, 1.1);
    std::discrete_distribution<int> country(w.begin(), w.end());
    std::lognormal_distribution<double> score(6.0, 1.6);
    s.players.reserve(n);
    for (size_t i = 0; i < n; ++i)
    {
        // The cast truncates, so 1234.5 becomes 123 and then 1230. The index i gives each player
        // its own sequence number even where scores tie.
        int64_t sc = std::min<int64_t>(10'000'000, static_cast<int64_t>(score(rng) / 10) * 10);
        s.players.emplace_back(country(rng), makeRankKey(sc, static_cast<int64_t>(i)));
    }
    std::sort(s.players.begin(), s.players.end(), [](auto& a, auto& b) { return a.second < b.second; });
    return s;
}

// Builds a fresh index on each call, so a benchmark may change its own without touching the cached
// players. One loadSorted per player, with country and key, serves lookups on both the country's
// board and kWorld.
std::unique_ptr<BoardIndex> loaded(const Synthetic& s)
{
    auto idx = std::make_unique<BoardIndex>();
    for (auto& [c, k] : s.players)
        idx->loadSorted(c, k);
    return idx;
}

// Takes samples in nanoseconds, sorts the caller's vector in place and reports microseconds. The
// positions stay inside any non-empty vector: 3,000 samples give index 1500 for p50 and 2970 for
// p99.
void reportPercentiles(benchmark::State& state, std::vector<double>& ns)
{
    if (ns.empty())
        return;
    std::sort(ns.begin(), ns.end());
    state.counters["p50_us"] = ns[ns.size() / 2] / 1000;
    state.counters["p99_us"] = ns[ns.size() * 99 / 100] / 1000;
}

// What the index does for one around-me request: the player's position, the window, the first row's rank.
void BM_IndexAroundMe(benchmark::State& state)
{
    const auto& s = synthetic(static_cast<size_t>(state.range(0)));
    auto idx = loaded(s);
    bool country = state.range(1) == 1;
    std::mt19937_64 rng(2);
    // Both bounds are inclusive, hence size() - 1; the set must hold at least one player.
    std::uniform_int_distribution<size_t> pick(0, s.players.size() - 1);
    std::vector<double> ns;
    // Room for 1,048,576 samples up front, so the vector does not reallocate inside the timed loop
    // before that many.
    ns.reserve(1 << 20);
    for (auto _ : state)
    {
        auto [c, key] = s.players[pick(rng)];
        // Started after the random pick, so the percentiles leave the pick out, while the
        // benchmark's own time per iteration includes it.
        auto t0 = Clock::now();
        int board = country ? c : BoardIndex::kWorld;
        Standing st = idx->standing(board, key);
        Window w = aroundMe(st.ordinal, st.boardSize);
        size_t r = idx->rankOfScore(board, scoreOfKey(key));
        benchmark::DoNotOptimize(w);
        benchmark::DoNotOptimize(r);
        ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count());
    }
    reportPercentiles(state, ns);
}
BENCHMARK(BM_IndexAroundMe)->ArgsProduct({{1'000'000, 10'000'000}, {0, 1}})->ArgNames({"players", "country"});

void BM_IndexScoreUpdate(benchmark::State& state)
{
    const auto& s = synthetic(static_cast<size_t>(state.range(0)));
    auto idx = loaded(s);
    std::mt19937_64 rng(3);
    std::uniform_int_distribution<size_t> pick(0, s.players.size() - 1);
    // The generated players used sequence numbers 0 to n - 1, so new keys continue from n.
    int64_t seq = static_cast<int64_t>(s.players.size());
    // A private copy tracks each player's present key, because move needs the old one and the
    // cached set must stay as generated.
    std::vector<std::pair<int, int64_t>> current = s.players;
    for (auto _ : state)
    {
        auto& p = current[pick(rng)];
        // At the cap of 10,000,000 the score stays put and only the sequence number is new.
        int64_t newKey = makeRankKey(std::min<int64_t>(10'000'000, scoreOfKey(p.second) + 10), seq++);
        idx->move(p.first, p.second, p.first, newKey);
        // Without this, a second pick of the same player would try to move a key that has already
        // been replaced.
        p.second = newKey;
    }
}
BENCHMARK(BM_IndexScoreUpdate)->Arg(1'000'000)->Arg(10'000'000)->ArgName("players");

void BM_IndexRebuild(benchmark::State& state)
{
    const auto& s = synthetic(static_cast<size_t>(state.range(0)));
    size_t bytes = 0;
    for (auto _ : state)
    {
        // The index is destroyed at the end of each pass, so the measured time covers freeing it
        // as well as loading it.
        auto idx = loaded(s);
        bytes = idx->memoryBytes();
    }
    state.counters["bytes_per_player"] = static_cast<double>(bytes) / static_cast<double>(s.players.size());
}
BENCHMARK(BM_IndexRebuild)
    ->Arg(1'000'000)
    ->Arg(10'000'000)
    ->ArgName("players")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// Null when the variable is unset; the benchmarks that read this database check for that first and
// skip themselves with an error.
const char* benchDb()
{
    return std::getenv("MIRRORHOP_BENCH_DB");
}

// From the store: the whole rebuild at start (scan in key order + load).
void BM_StoreRebuild(benchmark::State& state)
{
    if (!benchDb())
        return state.SkipWithError("MIRRORHOP_BENCH_DB not set");
    auto store = openSqliteStore(benchDb(), 1);
    size_t n = 0;
    for (auto _ : state)
    {
        BoardIndex idx;
        // Reset on each pass, so the counter reports the players of one scan and not a running
        // sum.
        n = 0;
        store->scanKeys(
            [&](int c, int64_t k)
            {
                idx.loadSorted(c, k);
                ++n;
            });
    }
    state.counters["players"] = static_cast<double>(n);
}
BENCHMARK(BM_StoreRebuild)->Unit(benchmark::kMillisecond)->Iterations(1);

// Around-me rows as the server fetches them: index position, then two keyset queries.
void BM_StoreAroundMe(benchmark::State& state)
{
    if (!benchDb())
        return state.SkipWithError("MIRRORHOP_BENCH_DB not set");
    auto store = openSqliteStore(benchDb(), 1);
    std::vector<std::pair<int, int64_t>> keys;
    BoardIndex idx;
    store->scanKeys(
        [&](int c, int64_t k)
        {
            idx.loadSorted(c, k);
            keys.emplace_back(c, k);
        });
    std::mt19937_64 rng(4);
    std::uniform_int_distribution<size_t> pick(0, keys.size() - 1);
    bool country = state.range(0) == 1;
    std::vector<double> ns;
    for (auto _ : state)
    {
        auto [c, key] = keys[pick(rng)];
        auto t0 = Clock::now();
        int board = country ? c : BoardIndex::kWorld;
        Standing st = idx.standing(board, key);
        Window w = aroundMe(st.ordinal, st.boardSize);
        auto above = store->before(board, key, w.above);
        // The extra row is the player's own, since this query starts at the player's key: with 9
        // below it asks for 10.
        auto below = store->from(board, key, w.below + 1);
        benchmark::DoNotOptimize(above);
        benchmark::DoNotOptimize(below);
        ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count());
    }
    reportPercentiles(state, ns);
}
BENCHMARK(BM_StoreAroundMe)->Arg(0)->Arg(1)->ArgName("country");

// The plain SQL rank that the index replaces: count the better scores.
void BM_SqlCountRank(benchmark::State& state)
{
    if (!benchDb())
        return state.SkipWithError("MIRRORHOP_BENCH_DB not set");
    sqlite3* db = nullptr;
    sqlite3_open_v2(benchDb(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    // Prepared once outside the loop, so the samples cover binding, running and resetting but not
    // parsing the SQL.
    sqlite3_prepare_v2(db, "SELECT count(*) FROM players WHERE score > ?", -1, &st, nullptr);
    std::mt19937_64 rng(5);
    std::uniform_int_distribution<int64_t> score(0, 5000);
    std::vector<double> ns;
    for (auto _ : state)
    {
        auto t0 = Clock::now();
        sqlite3_bind_int64(st, 1, score(rng));
        // A count without grouping yields exactly one row, so a single step does all the counting.
        sqlite3_step(st);
        benchmark::DoNotOptimize(sqlite3_column_int64(st, 0));
        // SQLite refuses to bind to a statement that has been stepped and not reset, so the next
        // pass depends on this. The column is read before it.
        sqlite3_reset(st);
        ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count());
    }
    reportPercentiles(state, ns);
    // The statement goes first: sqlite3_close refuses to close a connection that still has
    // unfinalized statements.
    sqlite3_finalize(st);
    sqlite3_close(db);
}
BENCHMARK(BM_SqlCountRank)->Unit(benchmark::kMillisecond)->Iterations(20);

// One best-score write that survives a power cut (WAL, synchronous=FULL), on a scratch copy's disk.
void BM_SqliteDurableWrite(benchmark::State& state)
{
    auto path = std::filesystem::temp_directory_path() / "mirrorhop_bench_write.db";
    // The write-ahead log and shared-memory files go along with the database, so the inserts below
    // start from an empty store.
    for (const char* s : {"", "-wal", "-shm"})
        std::filesystem::remove(path.string() + s);
    auto store = openSqliteStore(path.string(), 1);
    std::vector<NewPlayer> players(1000);
    for (size_t i = 0; i < players.size(); ++i)
    {
        players[i].player.id = std::to_string(i + 1);
        players[i].player.name = players[i].nameKey = "p" + std::to_string(i);
        players[i].player.rankKey = makeRankKey(0, static_cast<int64_t>(i));
    }
    store->bulkInsert(players);
    // The score grows with every write, so each call is a real raise: player 1 gets score 1 at seq
    // 1000 and score 1001 at seq 2000. The inserted players used sequence numbers 0 to 999.
    int64_t seq = 1000, score = 1;
    std::vector<double> ns;
    for (auto _ : state)
    {
        auto t0 = Clock::now();
        store->raiseScore(std::to_string(seq % 1000 + 1), score, makeRankKey(score, seq));
        ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count());
        ++seq;
        ++score;
    }
    reportPercentiles(state, ns);
}
// With 1,000 players taken in turn, 3,000 iterations raise each of them three times.
BENCHMARK(BM_SqliteDurableWrite)->Unit(benchmark::kMicrosecond)->Iterations(3000);

} // namespace

BENCHMARK_MAIN();
