#pragma once
// Best-score writes go through one thread that commits every write waiting at that moment in one
// transaction (group commit). A write counts as done, and its request may be answered, only once the
// transaction holding it has committed durably; the rank index follows before anyone is told.
#include "stores/store.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace mh
{

// One write waiting for its commit; owned by the caller, which keeps it alive until `done` runs.
struct ScoreWrite
{
    std::string id;
    int64_t score = 0;
    // When set, checked against the account's key in the same transaction (see ScoreRaise::keyHash).
    std::optional<std::string> keyHash;
    BestProof proof = BestProof::Unverified;
    // Filled by the writer before `done` runs.
    RaiseOutcome outcome;
    bool failed = false;
    // Runs on the writer thread once the outcome is known; the writer touches the write no more afterwards.
    void (*done)(void* context) = nullptr;
    void* context = nullptr;
};

class ScoreWriter
{
public:
    // Runs on the writer thread once after each commit, with every raise of the batch and its outcome (only
    // those with `changed` moved), with `order` held.
    using Applied = std::function<void(const std::vector<ScoreRaise>&, const std::vector<RaiseOutcome>&)>;

    // Counters since start (for figures).
    struct Stats
    {
        uint64_t batches = 0, writes = 0, largestBatch = 0;
        double storeSeconds = 0; // in the store's transactions, fsync included
        double applySeconds = 0; // moving the players in memory
        double longestStoreSeconds = 0;
    };

    // `order` is held from the start of each transaction until the index has followed it, so that other
    // writers of the store and the index (profile changes, new accounts) never interleave with a batch.
    ScoreWriter(Store& store, std::mutex& order, Applied applied, size_t maxBatch = 1024);
    // Commits what is still waiting, then stops.
    ~ScoreWriter();
    ScoreWriter(const ScoreWriter&) = delete;
    ScoreWriter& operator=(const ScoreWriter&) = delete;

    // Queues a write; its `done` runs once it is durable (or failed).
    void submit(ScoreWrite& write);
    // Transactions committed so far (for tests and figures).
    uint64_t commits() const;
    Stats stats() const;

private:
    void run();
    // With order_ held; leaves in `later` the writes that must wait for the next batch.
    void commit(std::vector<ScoreWrite*>& batch, std::vector<ScoreWrite*>& later);

    Store& store_;
    std::mutex& order_;
    Applied applied_;
    size_t maxBatch_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<ScoreWrite*> queue_;
    bool stopping_ = false;
    Stats stats_;
    std::thread thread_;
};

} // namespace mh
