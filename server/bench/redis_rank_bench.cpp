// Redis's own rate for a leaderboard window: ZREVRANK of a random player, then ZREVRANGE of the 20 rows
// around it, one connection per thread, unpipelined, for comparison with the server's replies.
//   mirrorhop_redis_rank_bench HOST PORT KEY PLAYERS SECONDS CONNECTIONS
// Members are the generated players' ids (10^13 .. 10^13 + PLAYERS - 1).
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

// Each worker thread opens its own blocking connection and times one pair of commands after
// another, while the main thread only sleeps for the duration and then sets the stop flag. A
// thread appends to its own latency vector and no other, so the samples need no lock. They are
// merged, sorted and reported after the joins. The rate is completed pairs over the requested
// seconds.
int main(int argc, char** argv)
{
    if (argc != 7)
    {
        std::fprintf(stderr, "usage: %s HOST PORT KEY PLAYERS SECONDS CONNECTIONS\n", argv[0]);
        return 2;
    }
    const std::string host = argv[1], key = argv[3];
    const int port = std::atoi(argv[2]), connections = std::atoi(argv[6]);
    const long long players = std::atoll(argv[4]);
    const auto duration = std::chrono::seconds(std::atoi(argv[5]));
    // Workers look at this only between pairs, so a pair under way at the deadline still finishes
    // and is counted.
    std::atomic<bool> stop{false};
    std::vector<std::vector<double>> latencies(static_cast<size_t>(connections));
    std::vector<std::thread> threads;
    for (int t = 0; t < connections; ++t)
        threads.emplace_back(
            [&, t]
            {
                redisContext* c = redisConnect(host.c_str(), port);
                if (!c || c->err)
                {
                    std::fprintf(stderr, "cannot connect\n");
                    std::exit(1);
                }
                // Fixed seeds, different per thread: runs repeat, yet the threads don't all ask
                // for the same players.
                std::mt19937_64 rng(static_cast<uint64_t>(t) + 1);
                auto& mine = latencies[static_cast<size_t>(t)];
                while (!stop)
                {
                    std::string id = std::to_string(10000000000000LL + static_cast<long long>(rng() % players));
                    auto t0 = std::chrono::steady_clock::now();
                    auto* r = static_cast<redisReply*>(redisCommand(c, "ZREVRANK %s %s", key.c_str(), id.c_str()));
                    // A reply that isn't an integer, such as the nil for an absent member, counts
                    // as rank 0 and gives the top window.
                    long long rank = r && r->type == REDIS_REPLY_INTEGER ? r->integer : 0;
                    freeReplyObject(r);
                    // Ranks start at 0 and both ends of the range are inclusive: rank 57 gives
                    // rows 47 to 66, rank 3 gives 0 to 19, so a player near the top still gets 20
                    // rows.
                    long long first = std::max(0LL, rank - 10);
                    r = static_cast<redisReply*>(
                        redisCommand(c, "ZREVRANGE %s %lld %lld WITHSCORES", key.c_str(), first, first + 19));
                    freeReplyObject(r);
                    mine.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
                }
                redisFree(c);
            });
    std::this_thread::sleep_for(duration);
    stop = true;
    for (auto& th : threads)
        th.join();
    std::vector<double> all;
    for (auto& l : latencies)
        all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    // The index is cut down to a whole sample, not interpolated: with 200 samples, p50 is all[99]
    // and p99 is all[197].
    auto at = [&](double q) { return all.empty() ? 0.0 : all[static_cast<size_t>(q * static_cast<double>(all.size() - 1))]; };
    std::printf("ZREVRANK + ZREVRANGE (20 rows): %.0f pairs/s over %d connections, p50 %.2f ms, p99 %.2f ms\n",
                static_cast<double>(all.size()) / std::chrono::duration<double>(duration).count(), connections,
                at(0.5), at(0.99));
    return 0;
}
