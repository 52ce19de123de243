#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace merivane::catalogue {

// Positions into a sequence the owner keeps, found by hash: open addressing with linear probing,
// at most half full. It stores each position with its hash and nothing else; whether a position
// matches is asked of the owner, who compares the element itself. Holds no pointers, so it stays
// valid when the owner's sequence is copied or moved.
class SlotIndex {
public:
    static constexpr std::uint32_t none = UINT32_MAX;

    void clear() {
        slots_.clear();
        count_ = 0;
    }

    // The first stored position with this hash that `matches`, or none.
    template <class Matches>
    std::uint32_t find(std::size_t hash, Matches&& matches) const {
        if (slots_.empty()) return none;
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot& slot = slots_[i];
            if (slot.position == none) return none;
            if (slot.hash == hash && matches(slot.position)) return slot.position;
        }
    }

    // Stores `position`, in place of a stored one with this hash that `matches`.
    template <class Matches>
    void put(std::size_t hash, std::uint32_t position, Matches&& matches) {
        if ((count_ + 1) * 2 > slots_.size()) grow();
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            Slot& slot = slots_[i];
            if (slot.position == none) {
                slot = {hash, position};
                ++count_;
                return;
            }
            if (slot.hash == hash && matches(slot.position)) {
                slot.position = position;
                return;
            }
        }
    }

private:
    struct Slot {
        std::size_t hash = 0;
        std::uint32_t position = none;
    };

    void grow() {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
        const std::size_t mask = slots_.size() - 1;
        for (const Slot& slot : old) {
            if (slot.position == none) continue;
            std::size_t i = slot.hash & mask;
            while (slots_[i].position != none) i = (i + 1) & mask;
            slots_[i] = slot;
        }
    }

    std::vector<Slot> slots_;  // size zero or a power of two
    std::size_t count_ = 0;
};

} // namespace merivane::catalogue
