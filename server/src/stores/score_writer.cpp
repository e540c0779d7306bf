#include "stores/score_writer.h"

#include "operations/log.h"
#include "operations/outage_log.h"
#include "boards/rank_key.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <unordered_map>

namespace mh
{

ScoreWriter::ScoreWriter(Store& store, std::mutex& order, Applied applied, size_t maxBatch)
    : store_(store)
    , order_(order)
    , applied_(std::move(applied))
    , maxBatch_(std::max<size_t>(maxBatch, 1))
{
    thread_ = std::thread([this] { run(); });
}

ScoreWriter::~ScoreWriter()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void ScoreWriter::submit(ScoreWrite& write)
{
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(&write);
    }
    wake_.notify_one();
}

uint64_t ScoreWriter::commits() const
{
    std::lock_guard lock(mutex_);
    return stats_.batches;
}

ScoreWriter::Stats ScoreWriter::stats() const
{
    std::lock_guard lock(mutex_);
    return stats_;
}

void ScoreWriter::run()
{
    std::vector<ScoreWrite*> batch;
    for (;;)
    {
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty())
                return;
        }
        // The batch is taken only once the transaction can start, so that it holds everything queued
        // meanwhile.
        std::lock_guard order(order_);
        {
            std::lock_guard lock(mutex_);
            size_t n = std::min(queue_.size(), maxBatch_);
            batch.assign(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
            queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
        }
        commit(batch);
        batch.clear();
    }
}

void ScoreWriter::commit(std::vector<ScoreWrite*>& batch)
{
    // Several writes of one player in a batch: only the highest reaches the store, the others share its
    // outcome.
    std::vector<ScoreRaise> raises;
    std::vector<size_t> raiseOf(batch.size());
    std::unordered_map<std::string_view, size_t> byId;
    raises.reserve(batch.size());
    for (size_t i = 0; i < batch.size(); ++i)
    {
        auto [it, fresh] = byId.try_emplace(batch[i]->id, raises.size());
        if (fresh)
            raises.push_back({batch[i]->id, batch[i]->score, 0});
        else
            raises[it->second].score = std::max(raises[it->second].score, batch[i]->score);
        raiseOf[i] = it->second;
    }
    using Clock = std::chrono::steady_clock;
    bool failed = false;
    std::vector<RaiseOutcome> outcomes;
    auto t0 = Clock::now(), t1 = t0;
    {
        try
        {
            // Scores count as reached in the order the writer took them.
            int64_t seq = store_.reserveSeq(static_cast<int64_t>(raises.size()));
            for (auto& r : raises)
                r.newKey = makeRankKey(r.score, seq++);
            outcomes = store_.raiseScores(raises);
            t1 = Clock::now();
            applied_(raises, outcomes);
        }
        catch (const std::exception& e)
        {
            // Store messages carry no bound values, so nothing a player sent ends up here.
            logFailure("best-score batch of %zu failed, answered e3 and not kept (the players' next queries "
                       "send them again): %s; %s",
                       raises.size(), e.what(), kStoreAdvice);
            failed = true;
        }
    }
    auto t2 = Clock::now();
    {
        std::lock_guard lock(mutex_);
        ++stats_.batches;
        stats_.writes += batch.size();
        stats_.largestBatch = std::max<uint64_t>(stats_.largestBatch, batch.size());
        stats_.storeSeconds += std::chrono::duration<double>((failed ? t2 : t1) - t0).count();
        stats_.longestStoreSeconds = std::max(stats_.longestStoreSeconds,
                                              std::chrono::duration<double>((failed ? t2 : t1) - t0).count());
        stats_.applySeconds += failed ? 0 : std::chrono::duration<double>(t2 - t1).count();
    }
    for (size_t i = 0; i < batch.size(); ++i)
    {
        ScoreWrite& w = *batch[i];
        w.failed = failed;
        if (!failed)
            w.outcome = outcomes[raiseOf[i]];
        auto done = w.done;
        auto context = w.context;
        done(context);
    }
}

} // namespace mh
