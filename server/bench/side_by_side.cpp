// Around-me queries straight against Redis (a sorted set) or PostgreSQL (keyset queries), with the same
// shape of load as wrk gives the server: C connections, each one query after the other, unpipelined.
//   mirrorhop_side_by_side redis HOST PORT PLAYERS CONNECTIONS SECONDS [--load]
//   mirrorhop_side_by_side postgres CONNINFO PLAYERS CONNECTIONS SECONDS
// Redis: ZREVRANK of the player, then ZREVRANGE of the 20 around it WITH SCORES (two round trips).
// PostgreSQL: the player's key by id, then 10 rows before its key and 10 from it (three round trips, as the
// server's keyset store does them). Players are the generated ones, ids 10000000000000 + 0 .. PLAYERS-1.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <hiredis/hiredis.h>
#include <libpq-fe.h>

namespace
{

using Clock = std::chrono::steady_clock;
// Both modes draw players by adding a random offset to this id, so the data must hold the ids from
// here up to PLAYERS - 1 further. Each mode passes drive() three functions, to open a connection,
// run one query and close it. drive() runs them on one thread per connection until the time is up,
// and report() merges what the threads collected.
constexpr uint64_t kFirstId = 10'000'000'000'000ULL;

// One per thread, written by that thread alone and read after the join. Only successful queries
// leave a time; failed ones are just counted.
struct Totals
{
    std::vector<double> micros; // of every query, for the percentiles
    uint64_t failures = 0;
};

// The rate is successful queries over the requested seconds, so failures lower it but don't enter
// the percentiles.
void report(const char* what, std::vector<Totals>& per, double seconds)
{
    std::vector<double> all;
    uint64_t failures = 0;
    for (auto& t : per)
    {
        all.insert(all.end(), t.micros.begin(), t.micros.end());
        failures += t.failures;
    }
    std::sort(all.begin(), all.end());
    // Takes a whole sample without interpolating and turns microseconds into milliseconds: of 200
    // samples, p90 is all[179].
    auto at = [&](double q)
    { return all.empty() ? 0.0 : all[static_cast<size_t>(q * static_cast<double>(all.size() - 1))] / 1000; };
    std::printf("%s: %.0f around-me a second, p50 / p90 / p99 %.2f / %.2f / %.2f ms, %llu failures\n", what,
                static_cast<double>(all.size()) / seconds, at(0.5), at(0.9), at(0.99),
                static_cast<unsigned long long>(failures));
}

// Runs `query` on each of `connections` threads for `seconds`; each query returns false on a failure.
template <typename Open, typename Query, typename Close>
std::vector<Totals> drive(int connections, double seconds, Open open, Query query, Close close)
{
    // Sized before the threads start and not resized after, so the reference each thread takes to
    // its own entry stays valid.
    std::vector<Totals> per(static_cast<size_t>(connections));
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < connections; ++t)
        threads.emplace_back(
            [&, t]
            {
                // Runs on the worker, so connecting uses up part of the measured seconds. The
                // three functions are shared by all threads and called at the same time; whatever
                // changes must live in the connection or the generator passed to them.
                auto conn = open();
                std::mt19937_64 rng(static_cast<uint64_t>(t) + 7);
                Totals& tot = per[static_cast<size_t>(t)];
                while (!stop.load(std::memory_order_relaxed))
                {
                    auto t0 = Clock::now();
                    if (conn && query(conn, rng))
                        tot.micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
                    else
                        ++tot.failures;
                    // A connection that couldn't be opened counts as one failure and ends its
                    // thread; without the break the loop would add failures until the stop.
                    if (!conn)
                        break;
                }
                // Also reached with a null connection, which redisFree and PQfinish both accept.
                close(conn);
            });
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    // A query already under way finishes first. The joins then make the threads' results visible
    // here, which is why the flag itself can be read relaxed.
    stop = true;
    for (auto& th : threads)
        th.join();
    return per;
}

// Without loadFirst, the sorted set "board" must already hold the players. A failed load returns 1
// before anything is measured; failures during the run appear only in the report.
int redisMain(const char* host, int port, uint64_t players, int connections, double seconds, bool loadFirst)
{
    if (loadFirst)
    {
        redisContext* c = redisConnect(host, port);
        if (!c || c->err)
        {
            std::fprintf(stderr, "cannot reach redis on %s:%d\n", host, port);
            return 1;
        }
        // Members left from a larger earlier load would otherwise stay in the set and shift the
        // ranks.
        freeReplyObject(redisCommand(c, "DEL board"));
        // The same spread of scores as the server's generated players: many low and equal, a long tail.
        std::mt19937_64 rng(1);
        std::lognormal_distribution<double> score(6.0, 1.6);
        // Commands are queued a batch at a time to save a round trip for each, and the batch
        // limits how much is buffered: 25,000 players go as 10,000, 10,000 and 5,000.
        const uint64_t kBatch = 10'000;
        for (uint64_t i = 0; i < players; i += kBatch)
        {
            uint64_t n = std::min(kBatch, players - i);
            for (uint64_t k = 0; k < n; ++k)
                redisAppendCommand(c, "ZADD board %lld %llu", static_cast<long long>(score(rng) / 10) * 10,
                                   static_cast<unsigned long long>(kFirstId + i + k));
            // Each queued command has one reply, and all must be read before the next batch to
            // keep replies and commands in step. The first read also sends the queue.
            for (uint64_t k = 0; k < n; ++k)
            {
                void* r = nullptr;
                if (redisGetReply(c, &r) != REDIS_OK)
                    return 1;
                freeReplyObject(r);
            }
        }
        redisFree(c);
    }
    auto per = drive(
        connections, seconds, [&] { return redisConnect(host, port); },
        [&](redisContext* c, std::mt19937_64& rng)
        {
            std::string id = std::to_string(kFirstId + rng() % players);
            auto* rank = static_cast<redisReply*>(redisCommand(c, "ZREVRANK board %s", id.c_str()));
            // An absent member gives nil and a broken connection gives null; both count as
            // failures.
            bool ok = rank && rank->type == REDIS_REPLY_INTEGER;
            if (ok)
            {
                long long r = rank->integer;
                // Both ends are inclusive: rank 57 gives rows 47 to 66. Only the start is held at
                // 0, so a player near the top gets fewer rows: rank 3 gives 0 to 12.
                auto* rows = static_cast<redisReply*>(
                    redisCommand(c, "ZREVRANGE board %lld %lld WITHSCORES", std::max(0LL, r - 10), r + 9));
                ok = rows && rows->type == REDIS_REPLY_ARRAY && rows->elements > 0;
                freeReplyObject(rows);
            }
            freeReplyObject(rank);
            return ok;
        },
        [](redisContext* c) { redisFree(c); });
    report("redis (ZREVRANK + ZREVRANGE)", per, seconds);
    return 0;
}

int postgresMain(const char* conninfo, uint64_t players, int connections, double seconds)
{
    auto per = drive(
        connections, seconds,
        [&]() -> PGconn*
        {
            PGconn* c = PQconnectdb(conninfo);
            if (PQstatus(c) != CONNECTION_OK)
            {
                // libpq hands back an object even when connecting fails, and it must be freed. The
                // null returned next tells drive() to give up on this thread.
                PQfinish(c);
                return nullptr;
            }
            // Prepared statements belong to one session, so each connection prepares its own
            // three. If one fails here, the queries that use it fail and are counted.
            PQclear(PQprepare(c, "me", "SELECT rank_key FROM players WHERE id = $1", 1, nullptr));
            // Descending order makes the limit keep the ten keys nearest the player; ascending, it
            // would keep the ten lowest on the whole board.
            PQclear(PQprepare(c, "before",
                              "SELECT id, name, fb_id, country, score, rank_key FROM players "
                              "WHERE rank_key < $1 ORDER BY rank_key DESC LIMIT 10",
                              1, nullptr));
            // The comparison includes the player's own key, so these ten rows are the player and
            // up to nine after.
            PQclear(PQprepare(c, "from",
                              "SELECT id, name, fb_id, country, score, rank_key FROM players "
                              "WHERE rank_key >= $1 ORDER BY rank_key LIMIT 10",
                              1, nullptr));
            return c;
        },
        [&](PGconn* c, std::mt19937_64& rng)
        {
            std::string id = std::to_string(kFirstId + rng() % players);
            const char* v[1] = {id.c_str()};
            PGresult* me = PQexecPrepared(c, "me", 1, v, nullptr, nullptr, 0);
            bool ok = PQresultStatus(me) == PGRES_TUPLES_OK && PQntuples(me) == 1;
            if (ok)
            {
                // The key arrives as text and goes back as a text parameter, so it is never turned
                // into a number here.
                std::string key = PQgetvalue(me, 0, 0);
                const char* k[1] = {key.c_str()};
                PGresult* a = PQexecPrepared(c, "before", 1, k, nullptr, nullptr, 0);
                PGresult* b = PQexecPrepared(c, "from", 1, k, nullptr, nullptr, 0);
                // The first player on the board has no rows before, so an empty a is fine; b
                // should hold at least the player's own row.
                ok = PQresultStatus(a) == PGRES_TUPLES_OK && PQresultStatus(b) == PGRES_TUPLES_OK &&
                     PQntuples(b) > 0;
                PQclear(a);
                PQclear(b);
            }
            PQclear(me);
            return ok;
        },
        [](PGconn* c) { PQfinish(c); });
    report("postgres keyset (id, 10 before, 10 from)", per, seconds);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::string mode = argc > 1 ? argv[1] : "";
    // The count includes the program name and mode, so --load is recognised only as the argument
    // right after SECONDS. Seconds may be a fraction, such as 0.5.
    if (mode == "redis" && argc >= 7)
        return redisMain(argv[2], std::atoi(argv[3]), std::strtoull(argv[4], nullptr, 10), std::atoi(argv[5]),
                         std::atof(argv[6]), argc > 7 && std::string(argv[7]) == "--load");
    // CONNINFO is a single argument, so a connection string with spaces has to be quoted in the
    // shell.
    if (mode == "postgres" && argc >= 6)
        return postgresMain(argv[2], std::strtoull(argv[3], nullptr, 10), std::atoi(argv[4]), std::atof(argv[5]));
    std::fprintf(stderr, "usage: mirrorhop_side_by_side redis HOST PORT PLAYERS CONNECTIONS SECONDS [--load]\n"
                         "       mirrorhop_side_by_side postgres CONNINFO PLAYERS CONNECTIONS SECONDS\n");
    return 2;
}
