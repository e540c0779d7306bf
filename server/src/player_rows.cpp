/*
 * Keeps players in a dense array of slots, with their strings packed into one shared text buffer.
 * Two open-addressed hash tables, one by id and one by rank key, hold slot indexes and are probed
 * cell by cell. put writes a slot and both tables, rekey touches only the key side, and the
 * lookups copy a row out through fill. Rank keys have to be unique, because a second player with
 * the same key would take over the first one's cell.
 */
#include "player_rows.h"

#include "rank_key.h"

#include <functional>
#include <stdexcept>

namespace mh
{

uint64_t PlayerRows::hashId(std::string_view id)
{
    return std::hash<std::string_view>{}(id);
}

uint64_t PlayerRows::hashKey(int64_t key)
{
    // Mixes high bits into the low ones, since the mask keeps only the low bits to choose a cell.
    auto x = static_cast<uint64_t>(key);
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

size_t PlayerRows::cellOfId(std::string_view id) const
{
    // The mask works because the table size is a power of two. Callers rule out an empty table
    // first, and the loop ends because grow keeps free cells.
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
        // Compares distances around the ring. With the hole at 3, an entry at 5 whose home is 3
        // moves (2 >= 2), while one whose home is 4 stays (1 < 2), as it would land before its
        // home.
        if (((c - home) & mask) >= ((c - hole) & mask))
        {
            byKey_[hole] = byKey_[c];
            hole = c;
        }
    }
    byKey_[hole] = kEmpty;
}

void PlayerRows::grow()
{
    size_t cells = std::max<size_t>(16, byId_.size() * 2);
    byId_.assign(cells, kEmpty);
    byKey_.assign(cells, kEmpty);
    for (uint32_t i = 0; i < slots_.size(); ++i)
    {
        byId_[cellOfId(idOf(slots_[i]))] = i;
        byKey_[cellOfKey(slots_[i].key)] = i;
    }
}

void PlayerRows::put(const Player& p)
{
    if (p.id.size() > 255 || p.name.size() > 255 || (p.fbId && p.fbId->size() > 255))
        throw std::length_error("player row field too long");
    if (p.country < 0 || p.country > 255)
        throw std::out_of_range("country out of range");
    // Keeps the tables at most half full: with 16 cells the ninth player makes them 32. This has
    // to come before cellOfId, because growing moves the cells.
    if (slots_.size() + 1 > byId_.size() / 2)
        grow();
    size_t idCell = cellOfId(p.id);
    bool known = byId_[idCell] != kEmpty;
    Slot s;
    if (known)
    {
        s = slots_[byId_[idCell]];
        eraseKeyCell(cellOfKey(s.key));
    }
    const std::string_view fb = p.fbId ? std::string_view(*p.fbId) : std::string_view();
    std::string_view old(text_.data() + s.text, size_t{s.idLength} + s.nameLength + s.fbLength);
    std::string fresh = p.id + p.name + std::string(fb);
    // Unchanged strings are reused, so a new score alone adds no text. Changed strings are
    // appended, and the old bytes stay in the buffer until clear.
    if (!known || old != fresh)
    {
        if (text_.size() + fresh.size() > UINT32_MAX)
            throw std::length_error("player rows text full");
        s.text = static_cast<uint32_t>(text_.size());
        text_ += fresh;
    }
    s.key = p.rankKey;
    s.idLength = static_cast<uint8_t>(p.id.size());
    s.nameLength = static_cast<uint8_t>(p.name.size());
    s.fbLength = static_cast<uint8_t>(fb.size());
    s.country = static_cast<uint8_t>(p.country);
    if (known)
    {
        slots_[byId_[idCell]] = s;
    }
    else
    {
        byId_[idCell] = static_cast<uint32_t>(slots_.size());
        slots_.push_back(s);
    }
    byKey_[cellOfKey(s.key)] = byId_[idCell];
}

bool PlayerRows::rekey(std::string_view id, int64_t newKey)
{
    if (byId_.empty())
        return false;
    uint32_t slot = byId_[cellOfId(id)];
    if (slot == kEmpty)
        return false;
    // The old cell is found by comparing the key in the slot, so it must be erased before that key
    // is overwritten.
    eraseKeyCell(cellOfKey(slots_[slot].key));
    slots_[slot].key = newKey;
    byKey_[cellOfKey(newKey)] = slot;
    return true;
}

void PlayerRows::fill(const Slot& s, Player* out) const
{
    const char* t = text_.data() + s.text;
    out->id.assign(t, s.idLength);
    out->name.assign(t + s.idLength, s.nameLength);
    // Length 0 stands for no fbId, so an empty one given to put comes back as none.
    if (s.fbLength)
        out->fbId.emplace().assign(t + s.idLength + s.nameLength, s.fbLength);
    else
        out->fbId.reset();
    out->country = s.country;
    out->rankKey = s.key;
    out->score = scoreOfKey(s.key);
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

std::optional<int64_t> PlayerRows::keyOf(std::string_view id) const
{
    if (byId_.empty())
        return std::nullopt;
    uint32_t slot = byId_[cellOfId(id)];
    if (slot == kEmpty)
        return std::nullopt;
    return slots_[slot].key;
}

size_t PlayerRows::memoryBytes() const
{
    return sizeof(*this) + slots_.capacity() * sizeof(Slot) + text_.capacity() +
           (byId_.capacity() + byKey_.capacity()) * sizeof(uint32_t);
}

void PlayerRows::clear()
{
    slots_.clear();
    text_.clear();
    byId_.clear();
    byKey_.clear();
}

} // namespace mh
