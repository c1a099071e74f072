/*
 * Keeps anchors as flat entries, sorted by key hash so that each bucket is one contiguous range.
 * Add only appends. Build then derives the pair bitmap and the range starts that Run and Probe
 * read.
 */
#include "AnchorIndex.h"

#include <algorithm>
#include <stdexcept>

namespace Quorin {

void AnchorIndex::Add(const std::vector<std::uint8_t>& anchor, std::uint32_t id) {
    // Allows 4 to 16 bytes: the key plus what fits in rest.
    if (anchor.size() < KeyLength || anchor.size() > KeyLength + sizeof(Entry::rest)) {
        throw std::invalid_argument("anchor length");
    }
    Entry entry{};
    std::memcpy(&entry.key, anchor.data(), KeyLength);
    entry.id = id;
    entry.length = static_cast<std::uint32_t>(anchor.size());
    std::copy(anchor.begin() + KeyLength, anchor.end(), entry.rest);
    entries_.push_back(entry);
}

void AnchorIndex::Build() {
    // About 16 buckets per anchor keep the lists short; 2^16 buckets at least.
    unsigned bits = 16;
    // 10,000 anchors want 160,000 buckets and get 2^18; growth stops at 2^24.
    while (bits < 24 && (std::size_t{1} << bits) < entries_.size() * 16) {
        ++bits;
    }
    shift_ = 32 - bits;
    pairBits_.assign(65536 / 32, 0);
    bucketStart_.assign((std::size_t{1} << bits) + 1, 0);
    std::stable_sort(entries_.begin(), entries_.end(),
                     [this](const Entry& a, const Entry& b) { return Hash(a.key) < Hash(b.key); });
    for (const Entry& entry : entries_) {
        std::uint32_t pair = entry.key & 0xFFFF; // little-endian: the first two bytes
        pairBits_[pair >> 5] |= std::uint32_t{1} << (pair & 31);
        ++bucketStart_[Hash(entry.key) + 1];
    }
    // Counts sit one slot up, so summing yields starts: 0,2,0,3 becomes 0,2,2,5.
    for (std::size_t h = 1; h < bucketStart_.size(); ++h) {
        bucketStart_[h] += bucketStart_[h - 1];
    }
}

} // namespace Quorin
