// Finds the anchors of four bytes or more. Each anchor has a key: its four bytes least
// likely to be common. A bitmap over a hash of the four bytes at every position (32 KB,
// it stays in the first-level cache) rejects nearly every position at once; a hit looks
// up the anchors with that key and compares them whole. The positions are independent
// of each other, so the processor overlaps their work, where an automaton must wait for
// each state before the next.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace Quorin {

class AnchorIndex {
public:
    static constexpr std::size_t KeyLength = 4;
    static constexpr std::size_t MaxAnchorLength = 16;

    // `keyOffset`: where the key lies in the anchor.
    void Add(const std::vector<std::uint8_t>& anchor, std::size_t keyOffset, std::uint32_t id);
    // Call once after the last Add and before the first Run.
    void Build();

    bool Empty() const { return entries_.empty(); }

    // For every anchor that starts at a position whose key lies in [begin, end), calls
    // onHit(id, start); onHit returns false to end the run early. Returns false when
    // onHit ended it. Hits come in the order of their keys.
    template <typename OnHit>
    bool Run(const std::uint8_t* data, std::size_t size, std::size_t begin, std::size_t end,
             OnHit&& onHit) const {
        if (size < KeyLength || begin >= size - KeyLength + 1) {
            return true;
        }
        // Few values live in the loop: a 32-bit build has few registers, and a value
        // that spills to the stack costs more than the test itself.
        const std::uint32_t* filter = filter_.data();
        const unsigned filterShift = 32 - filterBits_;
        const std::uint8_t* p = data + begin;
        const std::uint8_t* last = data + std::min(end, size - KeyLength + 1);
        for (; p < last; ++p) {
            std::uint32_t key;
            std::memcpy(&key, p, KeyLength);
            std::uint32_t h = Hash(key) >> filterShift;
            if ((filter[h >> 5] >> (h & 31)) & 1) {
                if (!Probe(data, size, static_cast<std::size_t>(p - data), key, onHit)) {
                    return false;
                }
            }
        }
        return true;
    }

private:
    // Bits of the filter: at least 2^18 (32 KB, it stays in the first-level cache), more
    // for many anchors, so that the filter keeps rejecting nearly every position.
    unsigned filterBits_ = 18;

    struct Entry {
        std::uint32_t key;
        std::uint32_t id;
        std::uint32_t length;
        std::uint32_t keyOffset;
        std::uint8_t bytes[MaxAnchorLength];
    };

    static std::uint32_t Hash(std::uint32_t key) { return key * 2654435761u; }
    std::uint32_t Bucket(std::uint32_t key) const { return Hash(key) >> bucketShift_; }

    // The anchors whose key is at data[i]: compares them whole.
    template <typename OnHit>
    __attribute__((noinline)) bool Probe(const std::uint8_t* data, std::size_t size, std::size_t i,
                                         std::uint32_t key, OnHit& onHit) const {
        std::uint32_t bucket = Bucket(key);
        for (std::uint32_t k = bucketStart_[bucket]; k < bucketStart_[bucket + 1]; ++k) {
            const Entry& entry = entries_[k];
            if (entry.key != key || i < entry.keyOffset) {
                continue;
            }
            std::size_t start = i - entry.keyOffset;
            if (size - start >= entry.length &&
                std::memcmp(data + start, entry.bytes, entry.length) == 0 &&
                !onHit(entry.id, start)) {
                return false;
            }
        }
        return true;
    }

    unsigned bucketShift_ = 32 - 16;
    std::vector<std::uint32_t> filter_;
    std::vector<std::uint32_t> bucketStart_;
    std::vector<Entry> entries_;
};

} // namespace Quorin
