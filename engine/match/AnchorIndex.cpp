#include "match/AnchorIndex.h"

#include <stdexcept>

namespace Quorin {

void AnchorIndex::Add(const std::vector<std::uint8_t>& anchor, std::size_t keyOffset,
                      std::uint32_t id) {
    if (anchor.size() < KeyLength || anchor.size() > MaxAnchorLength ||
        keyOffset + KeyLength > anchor.size()) {
        throw std::invalid_argument("anchor length");
    }
    Entry entry{};
    std::memcpy(&entry.key, anchor.data() + keyOffset, KeyLength);
    entry.id = id;
    entry.length = static_cast<std::uint32_t>(anchor.size());
    entry.keyOffset = static_cast<std::uint32_t>(keyOffset);
    std::copy(anchor.begin(), anchor.end(), entry.bytes);
    entries_.push_back(entry);
}

void AnchorIndex::Build() {
    // About 16 buckets per anchor keep the lists short; 2^16 buckets at least.
    unsigned bits = 16;
    while (bits < 24 && (std::size_t{1} << bits) < entries_.size() * 16) {
        ++bits;
    }
    bucketShift_ = 32 - bits;
    // About 32 filter bits per anchor: one position in 32 or fewer probes the buckets.
    filterBits_ = 18;
    while (filterBits_ < 24 && (std::size_t{1} << filterBits_) < entries_.size() * 32) {
        ++filterBits_;
    }
    filter_.assign((std::size_t{1} << filterBits_) / 32, 0);
    bucketStart_.assign((std::size_t{1} << bits) + 1, 0);
    std::stable_sort(entries_.begin(), entries_.end(), [this](const Entry& a, const Entry& b) {
        return Bucket(a.key) < Bucket(b.key);
    });
    for (const Entry& entry : entries_) {
        std::uint32_t h = Hash(entry.key) >> (32 - filterBits_);
        filter_[h >> 5] |= std::uint32_t{1} << (h & 31);
        ++bucketStart_[Bucket(entry.key) + 1];
    }
    for (std::size_t b = 1; b < bucketStart_.size(); ++b) {
        bucketStart_[b] += bucketStart_[b - 1];
    }
}

} // namespace Quorin
