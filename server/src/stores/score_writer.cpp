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
    std::vector<ScoreWrite*> batch, later;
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
        commit(batch, later);
        batch.clear();
        if (!later.empty())
        {
            std::lock_guard lock(mutex_);
            queue_.insert(queue_.begin(), later.begin(), later.end());
            later.clear();
        }
    }
}

void ScoreWriter::commit(std::vector<ScoreWrite*>& all, std::vector<ScoreWrite*>& later)
{
    // Several writes of one player in a batch: only the highest reaches the store, the others share its
    // outcome. One sent with another key than the player's first in the batch waits for the next batch, so
    // that it never shares the outcome of a key check that was not its own.
    std::vector<ScoreWrite*> batch;
    std::vector<ScoreRaise> raises;
    std::vector<size_t> raiseOf;
    std::unordered_map<std::string_view, size_t> byId;
    raises.reserve(all.size());
    for (ScoreWrite* w : all)
    {
        auto [it, fresh] = byId.try_emplace(w->id, raises.size());
        if (fresh)
            raises.push_back({w->id, w->score, 0, w->keyHash, w->proof});
        else if (raises[it->second].keyHash != w->keyHash)
        {
            later.push_back(w);
            continue;
        }
        else if (ScoreRaise& kept = raises[it->second];
                 w->score > kept.score || (w->score == kept.score && w->proof == BestProof::Replayed))
        {
            kept.score = w->score; // the highest, and of equal ones a re-played one, with its proof
            kept.proof = w->proof;
        }
        batch.push_back(w);
        raiseOf.push_back(it->second);
    }
    using Clock = std::chrono::steady_clock;
    bool failed = false;
    std::vector<RaiseOutcome> outcomes;
    auto t0 = Clock::now(), t1 = t0;
    {
        try
        {
            // Scores count as reached in the order the writer took them.
            outcomes = store_.raiseDrawingKeys(raises);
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
