/*
 * Keeps each key in two ordered sets, the world's and its country's, and answers rank questions
 * from either. Changes take the lock exclusively and touch both sets under it, while queries share
 * it, so no query sees a key in one set and not the other. loadSorted takes no lock and must be
 * done before other threads come in.
 */
#include "boards/board_index.h"

#include "boards/rank_key.h"

#include <mutex>

namespace mh
{

void BoardIndex::add(int country, int64_t key)
{
    std::unique_lock lock(mutex_);
    world_.insert(key);
    countries_[static_cast<size_t>(country)].insert(key);
}

void BoardIndex::remove(int country, int64_t key)
{
    std::unique_lock lock(mutex_);
    world_.erase(key);
    countries_[static_cast<size_t>(country)].erase(key);
}

void BoardIndex::move(int oldCountry, int64_t oldKey, int newCountry, int64_t newKey)
{
    std::unique_lock lock(mutex_);
    world_.erase(oldKey);
    world_.insert(newKey);
    countries_[static_cast<size_t>(oldCountry)].erase(oldKey);
    countries_[static_cast<size_t>(newCountry)].insert(newKey);
}

Standing BoardIndex::standing(int board, int64_t key) const
{
    std::shared_lock lock(mutex_);
    const auto& b = boardOf(board);
    // A key that is not on the board gets the place it would take.
    return {b.countLess(key) + 1, b.size()};
}

size_t BoardIndex::rankOfScore(int board, int64_t score) const
{
    std::shared_lock lock(mutex_);
    // Counting below the score's first key leaves equal scores out: with three keys below it, all
    // its holders rank 4th.
    return boardOf(board).countLess(firstKeyOfScore(score)) + 1;
}

size_t BoardIndex::boardSize(int board) const
{
    std::shared_lock lock(mutex_);
    return boardOf(board).size();
}

void BoardIndex::window(int board, int64_t key, size_t above, size_t count, std::vector<int64_t>* out) const
{
    std::shared_lock lock(mutex_);
    boardOf(board).window(key, above, count, out);
}

size_t BoardIndex::memoryBytes() const
{
    std::shared_lock lock(mutex_);
    size_t bytes = world_.memoryBytes();
    for (const auto& c : countries_)
        bytes += c.memoryBytes();
    return bytes;
}

void BoardIndex::loadSorted(int country, int64_t key)
{
    world_.appendSorted(key);
    countries_[static_cast<size_t>(country)].appendSorted(key);
}

void BoardIndex::clear()
{
    std::unique_lock lock(mutex_);
    world_.clear();
    for (auto& c : countries_)
        c.clear();
}

} // namespace mh
