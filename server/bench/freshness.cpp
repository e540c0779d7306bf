// How long a change made through one server takes to show on the others: raises one player through each
// server in turn (a durable write, answered once committed) and asks every other server for the player's
// row until it shows the new score. Run beside a load; prints the spread of those times.
//   mirrorhop_freshness PLAYER_ID SECONDS PORT PORT [PORT...]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace
{

using Clock = std::chrono::steady_clock;

// The score on the player's own row of an around-me reply, or -1.
long long ownScore(const httplib::Result& r, const std::string& id)
{
    if (!r)
        return -1;
    auto rows = nlohmann::json::parse(r->body, nullptr, false);
    if (rows.is_array())
        for (const auto& row : rows)
            if (row.is_array() && row.size() == 6 && row[3] == id)
                return row[2].get<long long>();
    return -1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 5)
    {
        std::fprintf(stderr, "usage: %s PLAYER_ID SECONDS PORT PORT [PORT...]\n", argv[0]);
        return 2;
    }
    const std::string id = argv[1];
    const double seconds = std::atof(argv[2]);
    std::vector<std::unique_ptr<httplib::Client>> servers;
    for (int i = 3; i < argc; ++i)
    {
        servers.push_back(std::make_unique<httplib::Client>("127.0.0.1", std::atoi(argv[i])));
        servers.back()->set_keep_alive(true);
        servers.back()->set_tcp_nodelay(true); // else each small request waits out a delayed acknowledgement
    }
    const char* form = "application/x-www-form-urlencoded";
    const std::string ask = "id=" + id + "&type=1&world=1";
    long long score = ownScore(servers[0]->Post("/mh_leaderboardSelectID.php", ask, form), id);
    if (score < 0)
    {
        std::fprintf(stderr, "no row for player %s\n", id.c_str());
        return 1;
    }
    std::vector<double> ms;
    int unseen = 0, failed = 0;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    for (size_t k = 0; Clock::now() < end; ++k)
    {
        const size_t writer = k % servers.size();
        ++score;
        auto w = servers[writer]->Post("/mh_leaderboardSelectID.php", ask + "&score=" + std::to_string(score), form);
        if (ownScore(w, id) != score)
        {
            ++failed;
            continue;
        }
        const auto written = Clock::now();
        for (size_t other = 0; other < servers.size(); ++other)
        {
            if (other == writer)
                continue;
            bool shown = false;
            while (!shown && Clock::now() - written < std::chrono::seconds(2))
                shown = ownScore(servers[other]->Post("/mh_leaderboardSelectID.php", ask, form), id) >= score;
            if (shown)
                ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - written).count());
            else
                ++unseen;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (ms.empty())
    {
        std::printf("freshness: no change seen (%d writes failed)\n", failed);
        return 1;
    }
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<size_t>(q * ms.size()))]; };
    std::printf("freshness: %zu sightings, p50 %.2f ms, p90 %.2f ms, p99 %.2f ms, max %.2f ms; %d not shown within "
                "2 s, %d writes failed\n",
                ms.size(), at(0.5), at(0.9), at(0.99), ms.back(), unseen, failed);
    return 0;
}
