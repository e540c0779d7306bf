#include "generate.h"

#include "rank_key.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace mh
{

void generatePlayers(Store& store, uint64_t count, int countries, uint64_t seed, int64_t maxScore)
{
    std::mt19937_64 rng(seed);
    // Country sizes follow a Zipf law: the first countries hold most players, the last a handful.
    std::vector<double> weights(static_cast<size_t>(countries));
    for (int c = 0; c < countries; ++c)
        weights[static_cast<size_t>(c)] = 1.0 / std::pow(c + 1, 1.1);
    std::discrete_distribution<int> country(weights.begin(), weights.end());
    // Scores: most players stay low (many equal scores), a long tail reaches far.
    std::lognormal_distribution<double> score(6.0, 1.6);
    // Scores count as reached in the order of the rows, which is unrelated to their size.
    int64_t firstSeq = store.reserveSeq(static_cast<int64_t>(count));
    std::vector<NewPlayer> batch;
    const uint64_t kBatch = 50'000;
    batch.reserve(kBatch);
    const uint64_t base = store.count() + 10'000'000'000'000ULL;
    for (uint64_t i = 0; i < count; ++i)
    {
        NewPlayer n;
        n.player.id = std::to_string(base + i);
        n.player.name = "player" + std::to_string(base + i - 10'000'000'000'000ULL);
        n.nameKey = n.player.name;
        n.player.country = country(rng);
        double s = score(rng);
        n.player.score = std::min<int64_t>(maxScore, static_cast<int64_t>(s / 10) * 10);
        n.player.rankKey = makeRankKey(n.player.score, firstSeq + static_cast<int64_t>(i));
        batch.push_back(std::move(n));
        if (batch.size() == kBatch)
        {
            store.bulkInsert(batch);
            batch.clear();
        }
    }
    if (!batch.empty())
        store.bulkInsert(batch);
}

} // namespace mh
