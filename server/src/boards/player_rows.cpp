/*
 * Stores players compactly and finds them by id or by rank key. Fixed-size rows lie dense in
 * slots_, their strings back to back in text_, and two hash tables with linear probing hold slot
 * numbers. As the tables compare against the rows themselves, a cell must be looked up while its
 * row still holds the value searched for, which sets the order of steps in each change. Bulk
 * loading goes through append and then finishLoad, which sorts the rows and builds the tables;
 * put, rekey and remove keep them current. Nothing here locks, so callers must keep changes apart
 * from other access.
 */
#include "boards/player_rows.h"

#include <cstring>

#include "boards/rank_key.h"

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <thread>

namespace mh
{

uint64_t PlayerRows::hashId(std::string_view id)
{
    return std::hash<std::string_view>{}(id);
}

uint64_t PlayerRows::hashKey(int64_t key)
{
    // The tables use just the low bits of the hash, so the high bits are folded down to scatter
    // neighbouring keys. Each step can be undone, hence different keys have different 64-bit
    // hashes.
    auto x = static_cast<uint64_t>(key);
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// Returns the cell that holds the id or, if it is absent, the empty cell where it would go. The
// table must not be empty, its size must be a power of two for the mask, and one cell must be free
// or the search would not end.
size_t PlayerRows::cellOfId(std::string_view id) const
{
    const size_t mask = byId_.size() - 1;
    for (size_t c = hashId(id) & mask;; c = (c + 1) & mask)
        if (byId_[c] == kEmpty || idOf(slots_[byId_[c]]) == id)
            return c;
}

size_t PlayerRows::cellOfKey(int64_t key) const
{
    const size_t mask = byKey_.size() - 1;
    for (size_t c = hashKey(key) & mask;; c = (c + 1) & mask)
        if (byKey_[c] == kEmpty || slots_[byKey_[c]].key == key)
            return c;
}

void PlayerRows::eraseKeyCell(size_t hole)
{
    // Backward shift: later cells of the probe run move up unless their home lies after the hole.
    const size_t mask = byKey_.size() - 1;
    for (size_t c = (hole + 1) & mask; byKey_[c] != kEmpty; c = (c + 1) & mask)
    {
        size_t home = hashKey(slots_[byKey_[c]].key) & mask;
        // Compares the distances of c from its home and from the hole, modulo the table size. With
        // the hole at 5 and c at 6, an entry whose home is 5 moves (1 >= 1) and one whose home is
        // 6 stays (0 < 1). The mask keeps this right across the table's end: hole 15, c 0 and home
        // 15 in 16 cells also give 1 >= 1.
        if (((c - home) & mask) >= ((c - hole) & mask))
        {
            byKey_[hole] = byKey_[c];
            hole = c;
        }
    }
    // The hole left by the last move ends the run, so no search stops early at a gap in its
    // middle.
    byKey_[hole] = kEmpty;
}

void PlayerRows::eraseIdCell(size_t hole)
{
    const size_t mask = byId_.size() - 1;
    for (size_t c = (hole + 1) & mask; byId_[c] != kEmpty; c = (c + 1) & mask)
    {
        // Reads the ids of the neighbouring rows, so slots_ and text_ must still be unchanged
        // during the shift.
        size_t home = hashId(idOf(slots_[byId_[c]])) & mask;
        if (((c - home) & mask) >= ((c - hole) & mask))
        {
            byId_[hole] = byId_[c];
            hole = c;
        }
    }
    byId_[hole] = kEmpty;
}

bool PlayerRows::remove(std::string_view id)
{
    if (byId_.empty())
        return false;
    size_t idCell = cellOfId(id);
    const uint32_t slot = byId_[idCell];
    if (slot == kEmpty)
        return false;
    // A copy, because the slot may be overwritten below while its lengths and key are still
    // needed.
    const Slot gone = slots_[slot];
    eraseKeyCell(cellOfKey(gone.key));
    eraseIdCell(idCell);
    deadBytes_ += size_t{gone.idLength} + gone.nameLength + gone.fbLength;
    // The last slot fills the hole, so that slots stay dense.
    const auto last = static_cast<uint32_t>(slots_.size() - 1);
    if (slot != last)
    {
        const Slot moved = slots_[last];
        // Both cells are found through the last slot's contents, so they are redirected before
        // pop_back takes that slot away.
        byId_[cellOfId(idOf(moved))] = slot;
        byKey_[cellOfKey(moved.key)] = slot;
        slots_[slot] = moved;
    }
    slots_.pop_back();
    // Both conditions must hold: with 20000 bytes of text, 5001 dead bytes start a compaction and
    // 5000 do not. Small tables are thus not copied for a few bytes.
    if (deadBytes_ > 4096 && deadBytes_ > text_.size() / 4)
        compactText();
    return true;
}

void PlayerRows::grow()
{
    // Starts at 16 cells and doubles, which keeps the size a power of two.
    buildTables(std::max<size_t>(16, byId_.size() * 2));
}

void PlayerRows::buildTables(size_t cells)
{
    // Ids and keys are unique, so each row goes into the first empty cell of its probe run without comparing.
    // The two tables are independent: fill them at the same time.
    const size_t mask = cells - 1;
    constexpr uint32_t kAhead = 16; // rows whose text is fetched ahead of its hashing
    // This thread writes byKey_ while the caller's writes byId_; both merely read slots_ and
    // text_, so they need no lock.
    std::thread keys(
        [&]
        {
            byKey_.assign(cells, kEmpty);
            for (uint32_t i = 0; i < slots_.size(); ++i)
            {
                size_t c = hashKey(slots_[i].key) & mask;
                while (byKey_[c] != kEmpty)
                    c = (c + 1) & mask;
                byKey_[c] = i;
            }
        });
    byId_.assign(cells, kEmpty);
    for (uint32_t i = 0; i < slots_.size(); ++i)
    {
        if (i + kAhead < slots_.size())
            __builtin_prefetch(text_.data() + slots_[i + kAhead].text);
        size_t c = hashId(idOf(slots_[i])) & mask;
        while (byId_[c] != kEmpty)
            c = (c + 1) & mask;
        byId_[c] = i;
    }
    keys.join();
}

void PlayerRows::put(const Player& p)
{
    // Lengths and country are kept in single bytes, so values above 255 are refused before
    // anything changes.
    if (p.id.size() > 255 || p.name.size() > 255 || (p.fbId && p.fbId->size() > 255))
        throw std::length_error("player row field too long");
    if (p.country < 0 || p.country > 255)
        throw std::out_of_range("country out of range");
    // Keeps the tables at most half full: 16 cells hold 8 rows, and a ninth makes them 32. This
    // comes before the cell lookup, since growing moves the cells.
    if (slots_.size() + 1 > byId_.size() / 2)
        grow();
    size_t idCell = cellOfId(p.id);
    bool known = byId_[idCell] != kEmpty;
    Slot s;
    if (known)
    {
        s = slots_[byId_[idCell]];
        // The old key's cell has to go while the slot still holds that key. The shift touches
        // byKey_ alone, so idCell stays valid.
        eraseKeyCell(cellOfKey(s.key));
    }
    const std::string_view fb = p.fbId ? std::string_view(*p.fbId) : std::string_view();
    const char* old = text_.data() + s.text;
    // The id's bytes need no comparison, as the row was found by them. A write that changes just
    // the score leaves the text alone.
    bool sameText = known && s.idLength == p.id.size() && s.nameLength == p.name.size() &&
                    s.fbLength == fb.size() && std::string_view(old + s.idLength, s.nameLength) == p.name &&
                    std::string_view(old + s.idLength + s.nameLength, s.fbLength) == fb;
    if (!sameText)
    {
        size_t oldLength = known ? size_t{s.idLength} + s.nameLength + s.fbLength : 0;
        size_t newLength = p.id.size() + p.name.size() + fb.size();
        if (known && newLength <= oldLength)
        {
            // A rename to a text no longer than the old one takes the old one's place.
            char* at = text_.data() + s.text;
            std::memcpy(at, p.id.data(), p.id.size());
            std::memcpy(at + p.id.size(), p.name.data(), p.name.size());
            std::memcpy(at + p.id.size() + p.name.size(), fb.data(), fb.size());
            s.idLength = static_cast<uint8_t>(p.id.size());
            s.nameLength = static_cast<uint8_t>(p.name.size());
            s.fbLength = static_cast<uint8_t>(fb.size());
            // The tail of the old place is now unused: going from 24 bytes to 20 adds 4 dead
            // bytes.
            deadBytes_ += oldLength - newLength;
        }
        else
        {
            appendText(p, &s);
            deadBytes_ += oldLength;
        }
    }
    s.key = p.rankKey;
    s.revision = p.revision;
    s.proof = static_cast<uint64_t>(p.proof);
    s.country = static_cast<uint8_t>(p.country);
    if (known)
    {
        slots_[byId_[idCell]] = s;
    }
    else
    {
        // The size before push_back is the number the new slot will get.
        byId_[idCell] = static_cast<uint32_t>(slots_.size());
        slots_.push_back(s);
    }
    // Done after the slot has the new key, because later probes compare with it. Rank keys must be
    // unique among players.
    byKey_[cellOfKey(s.key)] = byId_[idCell];
    // Texts left behind by renames are given back once they are a quarter of all.
    if (deadBytes_ > 4096 && deadBytes_ > text_.size() / 4)
        compactText();
}

void PlayerRows::compactText()
{
    std::string fresh;
    // Live text is exactly the total less the dead bytes, so one allocation is enough.
    fresh.reserve(text_.size() - deadBytes_);
    for (Slot& s : slots_)
    {
        size_t length = size_t{s.idLength} + s.nameLength + s.fbLength;
        uint32_t at = static_cast<uint32_t>(fresh.size());
        fresh.append(text_, s.text, length);
        // The row's offset changes here, so views into the old text do not outlive a compaction.
        s.text = at;
    }
    text_ = std::move(fresh);
    deadBytes_ = 0;
}

void PlayerRows::appendText(const Player& p, Slot* s)
{
    const std::string_view fb = p.fbId ? std::string_view(*p.fbId) : std::string_view();
    // Offsets are 32 bits wide, which bounds the text of all rows together.
    if (text_.size() + p.id.size() + p.name.size() + fb.size() > UINT32_MAX)
        throw std::length_error("player rows text full");
    s->text = static_cast<uint32_t>(text_.size());
    // fill and the comparison in put rely on this order of id, name and fbId, with no separators.
    text_.append(p.id).append(p.name).append(fb);
    s->idLength = static_cast<uint8_t>(p.id.size());
    s->nameLength = static_cast<uint8_t>(p.name.size());
    s->fbLength = static_cast<uint8_t>(fb.size());
}

void PlayerRows::reserve(size_t players)
{
    slots_.reserve(players);
    // Ids of 14 digits and names of about ten bytes; any excess is given back by finishLoad.
    text_.reserve(players * 28);
}

// Adds the row without looking for an earlier one, so ids and keys must not repeat during a load.
// The tables learn of it in finishLoad.
void PlayerRows::append(const Player& p)
{
    if (p.id.size() > 255 || p.name.size() > 255 || (p.fbId && p.fbId->size() > 255))
        throw std::length_error("player row field too long");
    if (p.country < 0 || p.country > 255)
        throw std::out_of_range("country out of range");
    Slot s;
    appendText(p, &s);
    s.key = p.rankKey;
    s.revision = p.revision;
    s.proof = static_cast<uint64_t>(p.proof);
    s.country = static_cast<uint8_t>(p.country);
    slots_.push_back(s);
}

void PlayerRows::finishLoad(const std::function<void(int country, int64_t key)>& inKeyOrder)
{
    // Sorted in parts on several threads, then merged pairwise.
    auto byKey = [](const Slot& a, const Slot& b) { return a.key < b.key; };
    // Below 65536 rows a single part is sorted on one thread. hardware_concurrency may report 0,
    // which the clamp turns into 1.
    size_t parts = slots_.size() < 65536 ? 1 : std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
    std::vector<size_t> bounds;
    for (size_t i = 0; i <= parts; ++i)
        bounds.push_back(slots_.size() * i / parts);
    // The first round sorts two neighbouring parts and merges them, and later rounds merge runs
    // twice as long. Six parts become three runs, then two, then one. Bounds past the end are
    // clamped to it, which leaves an empty second half where no partner exists.
    for (size_t width = 1; width <= parts; width *= 2)
    {
        std::vector<std::thread> workers;
        for (size_t i = 0; i < parts; i += 2 * width)
        {
            auto first = slots_.begin() + static_cast<std::ptrdiff_t>(bounds[i]);
            auto middle = slots_.begin() + static_cast<std::ptrdiff_t>(bounds[std::min(i + width, parts)]);
            auto last = slots_.begin() + static_cast<std::ptrdiff_t>(bounds[std::min(i + 2 * width, parts)]);
            if (width == 1)
                workers.emplace_back(
                    [=]
                    {
                        std::sort(first, middle, byKey);
                        std::sort(middle, last, byKey);
                        std::inplace_merge(first, middle, last, byKey);
                    });
            else
                workers.emplace_back([=] { std::inplace_merge(first, middle, last, byKey); });
        }
        // The next round reads across the ranges of this one, so all its workers must be done.
        for (auto& w : workers)
            w.join();
    }
    // Shrinking may copy the whole text, so it is asked for only when the spare room exceeds an
    // eighth of the text.
    if (text_.capacity() > text_.size() + text_.size() / 8)
        text_.shrink_to_fit();
    size_t cells = 16;
    // Leaves room for one more row at half load: 1000 rows get 2048 cells, so the first put
    // afterwards need not grow.
    while (cells / 2 < slots_.size() + 1)
        cells *= 2;
    // The tables and the caller's index are independent of each other: build them at the same time.
    std::thread tables([&] { buildTables(cells); });
    // Runs while the tables are being filled, so the callback must not look anything up in this
    // object. The rows are sorted by now, which gives the ascending order that a sorted load
    // needs.
    for (const Slot& s : slots_)
        inKeyOrder(s.country, s.key);
    tables.join();
}

bool PlayerRows::rekey(std::string_view id, int64_t newKey, int64_t revision, BestProof proof)
{
    if (byId_.empty())
        return false;
    uint32_t slot = byId_[cellOfId(id)];
    if (slot == kEmpty)
        return false;
    // The old cell is removed before the slot's key changes, and the new one is found afterwards.
    // The slot keeps its number, so the id table needs no change.
    eraseKeyCell(cellOfKey(slots_[slot].key));
    slots_[slot].key = newKey;
    slots_[slot].revision = revision;
    slots_[slot].proof = static_cast<uint64_t>(proof);
    byKey_[cellOfKey(newKey)] = slot;
    return true;
}

void PlayerRows::fill(const Slot& s, Player* out) const
{
    const char* t = text_.data() + s.text;
    out->id.assign(t, s.idLength);
    out->name.assign(t + s.idLength, s.nameLength);
    // Length 0 stands for no fbId, so one stored as empty text comes back as unset.
    if (s.fbLength)
        out->fbId.emplace().assign(t + s.idLength + s.nameLength, s.fbLength);
    else
        out->fbId.reset();
    out->country = s.country;
    out->rankKey = s.key;
    // The score is not stored in the row but worked out from the rank key.
    out->score = scoreOfKey(s.key);
    out->revision = s.revision;
    out->proof = static_cast<BestProof>(s.proof);
}

bool PlayerRows::byId(std::string_view id, Player* out) const
{
    if (byId_.empty())
        return false;
    uint32_t slot = byId_[cellOfId(id)];
    if (slot == kEmpty)
        return false;
    fill(slots_[slot], out);
    return true;
}

bool PlayerRows::byKey(int64_t key, Player* out) const
{
    if (byKey_.empty())
        return false;
    uint32_t slot = byKey_[cellOfKey(key)];
    if (slot == kEmpty)
        return false;
    fill(slots_[slot], out);
    return true;
}

bool PlayerRows::byKeys(const int64_t* keys, size_t n, Player* out) const
{
    if (byKey_.empty())
        return n == 0;
    // In steps of a window's size: every step's table cells, then the slots they name (the probe compares a
    // slot's key, so the slots are asked for before any probe runs), then their texts are asked of memory
    // together before any is read.
    constexpr size_t kStep = 32;
    const size_t mask = byKey_.size() - 1;
    uint32_t slot[kStep];
    for (size_t from = 0; from < n; from += kStep)
    {
        const size_t m = std::min(kStep, n - from);
        for (size_t i = 0; i < m; ++i)
            __builtin_prefetch(&byKey_[hashKey(keys[from + i]) & mask]);
        for (size_t i = 0; i < m; ++i)
            if (uint32_t first = byKey_[hashKey(keys[from + i]) & mask]; first != kEmpty)
                __builtin_prefetch(&slots_[first]);
        for (size_t i = 0; i < m; ++i)
        {
            slot[i] = byKey_[cellOfKey(keys[from + i])];
            // Rows of earlier steps are already in out when a key is missing: of 40 keys with the
            // one at index 35 absent, the first 32 are filled and the last 8 are not.
            if (slot[i] == kEmpty)
                return false;
            __builtin_prefetch(text_.data() + slots_[slot[i]].text);
        }
        for (size_t i = 0; i < m; ++i)
            fill(slots_[slot[i]], &out[from + i]);
    }
    return true;
}

std::optional<int64_t> PlayerRows::keyOf(std::string_view id) const
{
    if (byId_.empty())
        return std::nullopt;
    uint32_t slot = byId_[cellOfId(id)];
    if (slot == kEmpty)
        return std::nullopt;
    return slots_[slot].key;
}

std::optional<PlayerRows::Place> PlayerRows::placeOf(std::string_view id) const
{
    if (byId_.empty())
        return std::nullopt;
    uint32_t slot = byId_[cellOfId(id)];
    if (slot == kEmpty)
        return std::nullopt;
    const Slot& s = slots_[slot];
    // Copies numbers alone, without building the strings that byId fills in.
    return Place{s.country, s.key, s.revision};
}

size_t PlayerRows::memoryBytes() const
{
    // Counts capacities rather than sizes, so reserved but unused room is included.
    return sizeof(*this) + slots_.capacity() * sizeof(Slot) + text_.capacity() +
           (byId_.capacity() + byKey_.capacity()) * sizeof(uint32_t);
}

void PlayerRows::clear()
{
    slots_.clear();
    text_.clear();
    deadBytes_ = 0;
    // With no cells the lookups return early instead of probing, and the next put grows the tables
    // from 16 again.
    byId_.clear();
    byKey_.clear();
}

} // namespace mh
