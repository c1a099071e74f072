// Finds the anchors of four bytes or more: a bitmap of the anchors' first two bytes
// (8 KB, it stays in the first-level cache) rejects nearly every position at once; a
// hit looks up the anchors by a hash of four bytes and compares them. The positions
// are independent of each other, so the processor overlaps their work, where an
// automaton must wait for each state before the next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace Quorin {

class AnchorIndex {
public:
    static constexpr std::size_t KeyLength = 4;

    void Add(const std::vector<std::uint8_t>& anchor, std::uint32_t id);
    // Call once after the last Add and before the first Run.
    void Build();

    bool Empty() const { return entries_.empty(); }

    // For every position i in [begin, end) where a whole anchor lies in data[0, size),
    // calls onHit(id, i); onHit returns false to end the run early. Returns false when
    // onHit ended it.
    template <typename OnHit>
    bool Run(const std::uint8_t* data, std::size_t size, std::size_t begin, std::size_t end,
             OnHit&& onHit) const {
        if (size < KeyLength || begin >= size - KeyLength + 1) {
            return true;
        }
        // The loop keeps to three registers: a 32-bit build has few, and a counter that
        // spills to the stack costs more than the test itself.
        const std::uint32_t* pairs = pairBits_.data();
        const std::uint8_t* p = data + begin;
        const std::uint8_t* last = data + std::min(end, size - KeyLength + 1);
        for (; p < last; ++p) {
            std::uint32_t pair = p[0] | std::uint32_t{p[1]} << 8;
            if (pairs[pair >> 5] & (std::uint32_t{1} << (pair & 31))) {
                if (!Probe(data, size, static_cast<std::size_t>(p - data), onHit)) {
                    return false;
                }
            }
        }
        return true;
    }

private:
    struct Entry {
        std::uint32_t key;
        std::uint32_t id;
        std::uint32_t length;
        std::uint8_t rest[12]; // anchor bytes after the key
    };

    std::uint32_t Hash(std::uint32_t key) const { return (key * 2654435761u) >> shift_; }

    // The anchors whose first two bytes are at data[i]: compares the whole anchors.
    template <typename OnHit>
    __attribute__((noinline)) bool Probe(const std::uint8_t* data, std::size_t size, std::size_t i,
                                         OnHit& onHit) const {
        std::uint32_t key;
        std::memcpy(&key, data + i, KeyLength);
        std::uint32_t h = Hash(key);
        for (std::uint32_t k = bucketStart_[h]; k < bucketStart_[h + 1]; ++k) {
            const Entry& entry = entries_[k];
            if (entry.key == key && size - i >= entry.length &&
                std::memcmp(data + i + KeyLength, entry.rest, entry.length - KeyLength) == 0 &&
                !onHit(entry.id, i)) {
                return false;
            }
        }
        return true;
    }

    unsigned shift_ = 32 - 16;
    std::vector<std::uint32_t> pairBits_; // one bit per first two bytes of an anchor
    std::vector<std::uint32_t> bucketStart_;
    std::vector<Entry> entries_;
};

} // namespace Quorin
