#pragma once
// A sorted multiset-free set of 64-bit keys with O(log N) rank and select.
// Keys live in sorted blocks of bounded size; a Fenwick tree over the block sizes gives prefix counts.
// About 10 bytes a key once loaded, far less than a node-based tree.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace mh
{

class OrderedKeys
{
public:
    static constexpr size_t kBlockMax = 1024;
    static constexpr size_t kBulkFill = 768;

    // Appends a key larger than every key present (used when loading in key order).
    void appendSorted(int64_t key);
    bool insert(int64_t key); // false when already present
    bool erase(int64_t key);  // false when absent
    bool contains(int64_t key) const;
    size_t countLess(int64_t key) const;
    std::optional<int64_t> at(size_t index) const; // 0-based
    // Replaces *out with up to `above` keys below `key` and up to `count` keys from it on, in order.
    void window(int64_t key, size_t above, size_t count, std::vector<int64_t>* out) const;
    size_t size() const { return size_; }
    size_t memoryBytes() const;
    void clear();

private:
    size_t findBlock(int64_t key) const; // first block whose last key >= key, or blocks_.size()
    size_t prefix(size_t block) const;   // keys in blocks [0, block)
    void fenwickAdd(size_t block, int delta);
    void rebuildDirectory();

    std::vector<std::vector<int64_t>> blocks_;
    std::vector<int64_t> lasts_;
    std::vector<uint32_t> fenwick_;
    size_t size_ = 0;
};

} // namespace mh
