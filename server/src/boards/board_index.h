#pragma once
// Ranks for every board (the world and each country), kept in memory next to the store.
// The store stays the truth: the index is rebuilt from it at start and changed after each write.
#include "boards/ordered_keys.h"

#include <array>
#include <cstdint>
#include <shared_mutex>
#include <vector>

namespace mh
{

inline constexpr int kCountryCount = 198; // country ids 0 .. 197
inline constexpr int kCountryDefault = 197;

// Where a player stands on one board: 1-based position in key order, and the board's size.
struct Standing
{
    size_t ordinal = 0;
    size_t boardSize = 0;
};

class BoardIndex
{
public:
    static constexpr int kWorld = -1;

    void add(int country, int64_t key);
    void remove(int country, int64_t key);
    void move(int oldCountry, int64_t oldKey, int newCountry, int64_t newKey);

    Standing standing(int board, int64_t key) const;
    // Competition rank of a score on a board: 1 + number of strictly better scores.
    size_t rankOfScore(int board, int64_t score) const;
    size_t boardSize(int board) const;
    // The keys of a board around `key`: up to `above` before it and up to `count` from it on, in order.
    void window(int board, int64_t key, size_t above, size_t count, std::vector<int64_t>* out) const;
    size_t memoryBytes() const;

    // Loading: keys must arrive in increasing order, without locking (before serving).
    void loadSorted(int country, int64_t key);
    void clear();

private:
    OrderedKeys& boardOf(int board)
    {
        return board == kWorld ? world_ : countries_[static_cast<size_t>(board)];
    }
    const OrderedKeys& boardOf(int board) const
    {
        return board == kWorld ? world_ : countries_[static_cast<size_t>(board)];
    }

    mutable std::shared_mutex mutex_;
    OrderedKeys world_;
    std::array<OrderedKeys, kCountryCount> countries_;
};

} // namespace mh
