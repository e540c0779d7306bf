#include "operations/generate.h"

#include "protocol/form.h"
#include "boards/rank_key.h"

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
    // Scores count as reached in the order of the rows, which is unrelated to their size. A generated player's
    // id and name follow its counter value, which no player has had before: ids from 10000000000000 on a new
    // store, past every earlier one after removals or a first generation.
    int64_t firstSeq = store.reserveSeq(static_cast<int64_t>(count));
    // Beside real players an id or a name may be taken already: those counter values are passed over.
    const bool othersThere = store.count() > 0;
    std::vector<NewPlayer> batch;
    const uint64_t kBatch = 50'000;
    batch.reserve(kBatch);
    uint64_t made = 0;
    for (int64_t seq = firstSeq; made < count; ++seq)
    {
        if (seq >= firstSeq + static_cast<int64_t>(count))
            seq = store.reserveSeq(1); // more values, for those passed over
        NewPlayer n;
        n.player.id = std::to_string(10'000'000'000'000ULL + static_cast<uint64_t>(seq));
        n.player.name = "player" + std::to_string(seq);
        n.nameKey = nameKey(n.player.name);
        if (othersThere && (store.find(n.player.id) || store.credentials(n.nameKey)))
            continue;
        n.player.country = country(rng);
        double s = score(rng);
        n.player.score = std::min<int64_t>(maxScore, static_cast<int64_t>(s / 10) * 10);
        n.player.rankKey = makeRankKey(n.player.score, seq);
        n.player.proof = BestProof::Generated;
        batch.push_back(std::move(n));
        ++made;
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
