/*
 * Holds unique 64-bit keys in sorted blocks, themselves in ascending order, so that an insert or
 * erase shifts keys within one block. Two arrays run parallel to the blocks: lasts_ holds each
 * block's largest key and leads a search to its block, and fenwick_ sums block sizes for rank and
 * select. A change inside a block updates both in place; a change in the number of blocks by a
 * split or removal rebuilds them. No block stays empty, as the searches rely on its last key.
 */
#include "boards/ordered_keys.h"

#include <algorithm>

namespace mh
{

void OrderedKeys::clear()
{
    blocks_.clear();
    lasts_.clear();
    fenwick_.clear();
    size_ = 0;
}

size_t OrderedKeys::findBlock(int64_t key) const
{
    return static_cast<size_t>(std::lower_bound(lasts_.begin(), lasts_.end(), key) - lasts_.begin());
}

size_t OrderedKeys::prefix(size_t block) const
{
    size_t sum = 0;
    // i & (~i + 1) is the lowest set bit of i, the number of blocks that entry covers. For block
    // 6: entry 5 covers blocks 4 and 5, then entry 3 covers blocks 0 to 3.
    for (size_t i = block; i > 0; i -= i & (~i + 1))
        sum += fenwick_[i - 1];
    return sum;
}

void OrderedKeys::fenwickAdd(size_t block, int delta)
{
    // Climbs through the entries that cover this block: for block 4 these are entries 4, 5, 7 and
    // so on.
    for (size_t i = block + 1; i <= fenwick_.size(); i += i & (~i + 1))
        fenwick_[i - 1] = static_cast<uint32_t>(static_cast<int64_t>(fenwick_[i - 1]) + delta);
}

void OrderedKeys::rebuildDirectory()
{
    const size_t n = blocks_.size();
    lasts_.resize(n);
    fenwick_.assign(n, 0);
    for (size_t i = 0; i < n; ++i)
    {
        lasts_[i] = blocks_[i].back();
        fenwick_[i] += static_cast<uint32_t>(blocks_[i].size());
        // Each entry passes its finished sum to the next one covering it, so the whole tree takes
        // one pass: entry 4 adds to 5, and 5 to 7.
        size_t parent = i + ((i + 1) & (~(i + 1) + 1));
        if (parent < n)
            fenwick_[parent] += fenwick_[i];
    }
}

void OrderedKeys::appendSorted(int64_t key)
{
    // Blocks are loaded to 768 of 1024 keys, which leaves room for later inserts before a split.
    if (blocks_.empty() || blocks_.back().size() >= kBulkFill)
    {
        blocks_.emplace_back();
        blocks_.back().reserve(kBulkFill);
        lasts_.push_back(key);
        fenwick_.push_back(0);
        // Fenwick entry of a new last block covers the blocks below it.
        size_t i = fenwick_.size();
        size_t low = i - (i & (~i + 1));
        // For a fourth block, i is 4 and low is 0, so the entry starts with the sizes of blocks 0
        // to 2. fenwickAdd below then counts the new key itself.
        fenwick_.back() = static_cast<uint32_t>(prefix(i - 1) - prefix(low));
    }
    blocks_.back().push_back(key);
    lasts_.back() = key;
    fenwickAdd(blocks_.size() - 1, 1);
    ++size_;
}

bool OrderedKeys::contains(int64_t key) const
{
    size_t b = findBlock(key);
    if (b == blocks_.size())
        return false;
    return std::binary_search(blocks_[b].begin(), blocks_[b].end(), key);
}

bool OrderedKeys::insert(int64_t key)
{
    if (blocks_.empty())
    {
        appendSorted(key);
        return true;
    }
    size_t b = findBlock(key);
    // A key above all others joins the last block.
    if (b == blocks_.size())
        b = blocks_.size() - 1;
    auto& block = blocks_[b];
    auto it = std::lower_bound(block.begin(), block.end(), key);
    if (it != block.end() && *it == key)
        return false;
    block.insert(it, key);
    lasts_[b] = block.back();
    fenwickAdd(b, 1);
    ++size_;
    if (block.size() > kBlockMax)
    {
        // 1025 keys split into 512 and 513. The insert into blocks_ may move the blocks, so the
        // reference block must not be used after it.
        std::vector<int64_t> upper(block.begin() + static_cast<std::ptrdiff_t>(block.size() / 2),
                                   block.end());
        block.resize(block.size() / 2);
        blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(b) + 1, std::move(upper));
        rebuildDirectory();
    }
    return true;
}

bool OrderedKeys::erase(int64_t key)
{
    size_t b = findBlock(key);
    if (b == blocks_.size())
        return false;
    auto& block = blocks_[b];
    auto it = std::lower_bound(block.begin(), block.end(), key);
    if (it == block.end() || *it != key)
        return false;
    block.erase(it);
    --size_;
    if (block.empty())
    {
        blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(b));
        rebuildDirectory();
    }
    else
    {
        lasts_[b] = block.back();
        fenwickAdd(b, -1);
    }
    return true;
}

size_t OrderedKeys::countLess(int64_t key) const
{
    size_t b = findBlock(key);
    // Every last key is below the key, so all keys are.
    if (b == blocks_.size())
        return size_;
    const auto& block = blocks_[b];
    return prefix(b) + static_cast<size_t>(std::lower_bound(block.begin(), block.end(), key) - block.begin());
}

std::optional<int64_t> OrderedKeys::at(size_t index) const
{
    if (index >= size_)
        return std::nullopt;
    // Descend the Fenwick tree to the block holding the index.
    size_t pos = 0, rest = index;
    size_t step = 1;
    while (step * 2 <= fenwick_.size())
        step *= 2;
    for (; step > 0; step /= 2)
    {
        // Skips whole blocks while their keys fit into rest. With block sizes 3, 5 and 4 and index
        // 7, the step of 2 covers 8 keys and is refused, the step of 1 skips 3, and the answer is
        // key 4 of block 1.
        if (pos + step <= fenwick_.size() && fenwick_[pos + step - 1] <= rest)
        {
            pos += step;
            rest -= fenwick_[pos - 1];
        }
    }
    return blocks_[pos][rest];
}

void OrderedKeys::window(int64_t key, size_t above, size_t count, std::vector<int64_t>* out) const
{
    out->clear();
    size_t b = findBlock(key);
    size_t i = b == blocks_.size()
                   ? 0
                   : static_cast<size_t>(std::lower_bound(blocks_[b].begin(), blocks_[b].end(), key) -
                                         blocks_[b].begin());
    // Walk back from (b, i) for the keys below, then forward from it.
    size_t pb = b, pi = i;
    for (size_t n = 0; n < above; ++n)
    {
        // When the key is above all others, pb starts one past the last block with pi 0, and this
        // steps into the last block first.
        while (pi == 0 && pb > 0)
            pi = blocks_[--pb].size();
        if (pi == 0)
            break;
        --pi;
        out->push_back(blocks_[pb][pi]);
    }
    std::reverse(out->begin(), out->end());
    for (size_t n = 0; n < count && b < blocks_.size(); ++n)
    {
        out->push_back(blocks_[b][i]);
        if (++i == blocks_[b].size())
        {
            ++b;
            i = 0;
        }
    }
}

size_t OrderedKeys::memoryBytes() const
{
    size_t bytes = sizeof(*this) + blocks_.capacity() * sizeof(std::vector<int64_t>) +
                   lasts_.capacity() * sizeof(int64_t) + fenwick_.capacity() * sizeof(uint32_t);
    for (const auto& b : blocks_)
        bytes += b.capacity() * sizeof(int64_t);
    return bytes;
}

} // namespace mh
