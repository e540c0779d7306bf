// Around-me for one set of players, driven the same way against each contender: C connections, one thread
// each, one reply after the other, unpipelined between replies; every reply carries the same work: the
// player's place, the 20 rows around it (10 above, 9 below) with names, countries and social ids, and their
// competition positions (equal scores share the first one's position).
//   mirrorhop_side_by_side server HOST PORT PLAYERS CONNECTIONS SECONDS    this server over HTTP (keep-alive)
//   mirrorhop_side_by_side redis HOST PORT PLAYERS CONNECTIONS SECONDS     Redis by hand
//   mirrorhop_side_by_side postgres CONNINFO PLAYERS CONNECTIONS SECONDS   PostgreSQL keyset queries
//   mirrorhop_side_by_side load-redis HOST PORT CONNINFO                   Redis filled from the store's players
// Redis: a sorted set of the best scores (member: the player id) and a hash of the rows; ZREVRANK of the
// player, ZREVRANGE of the 20 around it WITHSCORES, then ZCOUNT of the better scores (the first row's
// position) and HMGET of the 20 rows, pipelined together (three round trips).
// PostgreSQL: the player's key and score by id, 10 rows before the key and 10 from it, and the count of
// better scores than the first row's (four round trips, prepared statements).
// Players are the generated ones, ids 10000000000000 + 0 .. PLAYERS-1.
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
#include <httplib.h>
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

// Fills Redis from the store's players, so that both hold the same ones.
int loadRedis(const char* host, int port, const char* conninfo)
{
    redisContext* c = redisConnect(host, port);
    PGconn* pg = PQconnectdb(conninfo);
    if (!c || c->err || PQstatus(pg) != CONNECTION_OK)
    {
        std::fprintf(stderr, "cannot reach redis on %s:%d or the store\n", host, port);
        return 1;
    }
    freeReplyObject(redisCommand(c, "DEL board rows"));
    PQclear(PQexec(pg, "BEGIN"));
    PQclear(PQexec(pg, "DECLARE p NO SCROLL CURSOR FOR SELECT id, score, name, coalesce(fb_id, ''), country FROM "
                       "players"));
    size_t loaded = 0;
    for (;;)
    {
        PGresult* r = PQexec(pg, "FETCH 20000 FROM p");
        int n = PQntuples(r);
        if (PQresultStatus(r) != PGRES_TUPLES_OK || n == 0)
        {
            PQclear(r);
            break;
        }
        for (int i = 0; i < n; ++i)
        {
            std::string row = std::string(PQgetvalue(r, i, 2)) + "\t" + PQgetvalue(r, i, 3) + "\t" + PQgetvalue(r, i, 4);
            redisAppendCommand(c, "ZADD board %s %s", PQgetvalue(r, i, 1), PQgetvalue(r, i, 0));
            redisAppendCommand(c, "HSET rows %s %b", PQgetvalue(r, i, 0), row.data(), row.size());
        }
        for (int i = 0; i < 2 * n; ++i)
        {
            void* reply = nullptr;
            if (redisGetReply(c, &reply) != REDIS_OK)
                return 1;
            freeReplyObject(reply);
        }
        loaded += static_cast<size_t>(n);
        PQclear(r);
    }
    PQclear(PQexec(pg, "COMMIT"));
    PQfinish(pg);
    redisFree(c);
    std::printf("redis: %zu players loaded from the store\n", loaded);
    return 0;
}

int redisMain(const char* host, int port, uint64_t players, int connections, double seconds)
{
    auto per = drive(
        connections, seconds, [&] { return redisConnect(host, port); },
        [&](redisContext* c, std::mt19937_64& rng)
        {
            std::string id = std::to_string(kFirstId + rng() % players);
            auto* rank = static_cast<redisReply*>(redisCommand(c, "ZREVRANK board %s", id.c_str()));
            bool ok = rank && rank->type == REDIS_REPLY_INTEGER;
            if (ok)
            {
                long long r = rank->integer;
                auto* window = static_cast<redisReply*>(
                    redisCommand(c, "ZREVRANGE board %lld %lld WITHSCORES", std::max(0LL, r - 10), r + 9));
                ok = window && window->type == REDIS_REPLY_ARRAY && window->elements >= 2;
                if (ok)
                {
                    // The first row's position, and the rows' names, countries and social ids.
                    std::vector<const char*> argv = {"HMGET", "rows"};
                    std::vector<size_t> lengths = {5, 4};
                    for (size_t i = 0; i < window->elements; i += 2)
                    {
                        argv.push_back(window->element[i]->str);
                        lengths.push_back(window->element[i]->len);
                    }
                    std::string above = std::string("(") + window->element[1]->str;
                    redisAppendCommand(c, "ZCOUNT board %s +inf", above.c_str());
                    redisAppendCommandArgv(c, static_cast<int>(argv.size()), argv.data(), lengths.data());
                    void* count = nullptr;
                    void* rows = nullptr;
                    ok = redisGetReply(c, &count) == REDIS_OK && redisGetReply(c, &rows) == REDIS_OK && rows &&
                         static_cast<redisReply*>(rows)->type == REDIS_REPLY_ARRAY;
                    freeReplyObject(count);
                    freeReplyObject(rows);
                }
                freeReplyObject(window);
            }
            freeReplyObject(rank);
            return ok;
        },
        [](redisContext* c) { redisFree(c); });
    report("redis by hand (ZREVRANK, ZREVRANGE, then ZCOUNT + HMGET)", per, seconds);
    return 0;
}

int serverMain(const char* host, int port, uint64_t players, int connections, double seconds)
{
    auto per = drive(
        connections, seconds,
        [&]
        {
            auto c = std::make_unique<httplib::Client>(host, port);
            c->set_keep_alive(true);
            c->set_tcp_nodelay(true);
            return c;
        },
        [&](std::unique_ptr<httplib::Client>& c, std::mt19937_64& rng)
        {
            std::string body = "id=" + std::to_string(kFirstId + rng() % players) + "&type=1&world=1";
            auto r = c->Post("/mh_leaderboardSelectID.php", body, "application/x-www-form-urlencoded");
            return r && r->status == 200 && r->body.size() > 2 && r->body[0] == '[';
        },
        [](std::unique_ptr<httplib::Client>&) {});
    report("this server over HTTP (around-me, world board)", per, seconds);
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
                PQfinish(c);
                return nullptr;
            }
            PQclear(PQprepare(c, "me", "SELECT rank_key FROM players WHERE id = $1", 1, nullptr));
            PQclear(PQprepare(c, "position", "SELECT count(*) + 1 FROM players WHERE score > $1", 1, nullptr));
            PQclear(PQprepare(c, "before",
                              "SELECT id, name, fb_id, country, score, rank_key FROM players "
                              "WHERE rank_key < $1 ORDER BY rank_key DESC LIMIT 10",
                              1, nullptr));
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
                std::string key = PQgetvalue(me, 0, 0);
                const char* k[1] = {key.c_str()};
                PGresult* a = PQexecPrepared(c, "before", 1, k, nullptr, nullptr, 0);
                PGresult* b = PQexecPrepared(c, "from", 1, k, nullptr, nullptr, 0);
                ok = PQresultStatus(a) == PGRES_TUPLES_OK && PQresultStatus(b) == PGRES_TUPLES_OK &&
                     PQntuples(b) > 0;
                if (ok)
                {
                    // The first row's competition position: 1 + the players with a better score.
                    PGresult* first = PQntuples(a) > 0 ? a : b;
                    const char* score[1] = {PQgetvalue(first, PQntuples(a) > 0 ? PQntuples(a) - 1 : 0, 4)};
                    PGresult* pos = PQexecPrepared(c, "position", 1, score, nullptr, nullptr, 0);
                    ok = PQresultStatus(pos) == PGRES_TUPLES_OK;
                    PQclear(pos);
                }
                PQclear(a);
                PQclear(b);
            }
            PQclear(me);
            return ok;
        },
        [](PGconn* c) { PQfinish(c); });
    report("postgres keyset (id, 10 before, 10 from, the count of better scores)", per, seconds);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "load-redis" && argc == 5)
        return loadRedis(argv[2], std::atoi(argv[3]), argv[4]);
    if ((mode == "redis" || mode == "server") && argc == 7)
        return (mode == "redis" ? redisMain : serverMain)(argv[2], std::atoi(argv[3]),
                                                          std::strtoull(argv[4], nullptr, 10), std::atoi(argv[5]),
                                                          std::atof(argv[6]));
    if (mode == "postgres" && argc == 6)
        return postgresMain(argv[2], std::strtoull(argv[3], nullptr, 10), std::atoi(argv[4]), std::atof(argv[5]));
    std::fprintf(stderr, "usage: mirrorhop_side_by_side server|redis HOST PORT PLAYERS CONNECTIONS SECONDS\n"
                         "       mirrorhop_side_by_side postgres CONNINFO PLAYERS CONNECTIONS SECONDS\n"
                         "       mirrorhop_side_by_side load-redis HOST PORT CONNINFO\n");
    return 2;
}
