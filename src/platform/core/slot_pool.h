#pragma once
// Slots named by generational handles (the slot's index + 1 and its generation): a slot that is
// given out again gets a new generation, so an old handle to it names nothing.

#include <cstdint>
#include <vector>

namespace mh
{

/// Slot must have `uint32_t generation` and `bool active`.
template <class Slot> class SlotPool
{
public:
    /// A free slot (a recycled one first), active and with a new generation; returns its index.
    uint32_t acquire()
    {
        uint32_t index;
        if (!free_.empty())
        {
            index = free_.back();
            free_.pop_back();
        }
        else
        {
            index = static_cast<uint32_t>(slots_.size());
            slots_.emplace_back();
        }
        Slot& s = slots_[index];
        s.generation++;
        s.active = true;
        return index;
    }

    /// The active slot that a handle names, or nullptr for none (0), a finished or a stale one.
    Slot* find(uint32_t handleIndex, uint32_t generation)
    {
        if (handleIndex == 0 || handleIndex > slots_.size())
            return nullptr;
        Slot& s = slots_[handleIndex - 1];
        return s.active && s.generation == generation ? &s : nullptr;
    }
    const Slot* find(uint32_t handleIndex, uint32_t generation) const
    {
        return const_cast<SlotPool*>(this)->find(handleIndex, generation);
    }

    /// Gives a slot back for reuse (its contents are reset).
    void recycle(uint32_t index)
    {
        Slot& s = slots_[index];
        uint32_t generation = s.generation;
        s = Slot{};
        s.generation = generation;
        free_.push_back(index);
    }

    Slot& operator[](uint32_t index) { return slots_[index]; }
    const Slot& operator[](uint32_t index) const { return slots_[index]; }
    uint32_t size() const { return static_cast<uint32_t>(slots_.size()); }

private:
    std::vector<Slot> slots_;
    std::vector<uint32_t> free_;
};

} // namespace mh
