#pragma once
// Every player's row (id, name, Facebook id, country, rank key) in compact memory, found by id or by rank
// key, so that leaderboard replies read no store. The store stays the truth: rows are loaded from it at
// start and changed only after a write to it has committed.
#include "stores/store.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mh
{

// Not synchronised: the caller keeps writers apart from readers.
class PlayerRows
{
public:
    // Adds the player's row, or replaces it when the id is known.
    void put(const Player& p);
    // Moves a known player to a new rank key (the score follows from the key, with its proof) of this
    // revision; false when unknown.
    bool rekey(std::string_view id, int64_t newKey, int64_t revision = 0,
               BestProof proof = BestProof::Unverified);
    // Drops a player's row; false when unknown.
    bool remove(std::string_view id);
    // Fills *out with the player's row; false when unknown.
    bool byId(std::string_view id, Player* out) const;
    // Fills *out with the row holding this rank key; false when none does.
    bool byKey(int64_t key, Player* out) const;
    // The rows of n keys at once (a board's 20 rows): out[i] for keys[i]; false when a key has no row. The
    // lookups overlap their memory reads, where one after the other would wait for each in turn.
    bool byKeys(const int64_t* keys, size_t n, Player* out) const;
    // Rank key of a known player, or nothing.
    std::optional<int64_t> keyOf(std::string_view id) const;
    // Where a known player's row stands, and the revision of the change that left it so.
    struct Place
    {
        int country = 0;
        int64_t key = 0;
        int64_t revision = 0;
    };
    std::optional<Place> placeOf(std::string_view id) const;
    size_t size() const { return slots_.size(); }
    // Bytes held by the rows and their lookup tables.
    size_t memoryBytes() const;
    void clear();

    // Loading, before serving: room for this many players, so that nothing is reallocated on the way.
    void reserve(size_t players);
    // Appends the row of a player not present yet (ids are unique in the store), in any key order.
    void append(const Player& p);
    // Ends loading: puts the rows in key order, builds the lookup tables, and meanwhile visits every row's
    // (country, key) in increasing key order (for the rank index).
    void finishLoad(const std::function<void(int country, int64_t key)>& inKeyOrder);

private:
    static constexpr uint32_t kEmpty = UINT32_MAX;
    struct Slot
    {
        int64_t key = 0;
        // Of the store's change that left the row so (see Player::revision); revisions stay far below 2^61,
        // so the best's proof takes the top bits.
        int64_t revision : 62 = 0;
        uint64_t proof : 2 = 0;
        uint32_t text = 0; // offset of id, name and Facebook id, back to back, in text_
        uint8_t idLength = 0, nameLength = 0, fbLength = 0; // fbLength 0: no Facebook id
        uint8_t country = 0;
    };
    static_assert(sizeof(Slot) == 24, "a row's slot stays 24 bytes");
    std::string_view idOf(const Slot& s) const { return {text_.data() + s.text, s.idLength}; }
    static uint64_t hashId(std::string_view id);
    static uint64_t hashKey(int64_t key);
    // Cell of the table holding the slot that matches, or the empty cell where it would go.
    size_t cellOfId(std::string_view id) const;
    size_t cellOfKey(int64_t key) const;
    void eraseKeyCell(size_t cell);
    void eraseIdCell(size_t cell);
    void grow();
    // Fills both tables, sized for at least twice as many cells as rows, from slots_.
    void buildTables(size_t cells);
    void appendText(const Player& p, Slot* s);
    void compactText();
    void fill(const Slot& s, Player* out) const;

    std::vector<Slot> slots_;
    std::string text_;     // ids, names and Facebook ids of every row
    size_t deadBytes_ = 0; // of text_, left behind by renames (given back by compactText)
    std::vector<uint32_t> byId_, byKey_; // open addressing, linear probing, at most half full
};

} // namespace mh
