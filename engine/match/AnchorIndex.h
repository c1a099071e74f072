// Finds the anchors of four bytes or more. Each anchor has a key: its four bytes least
// likely to be common. A bitmap over a hash of the four bytes at a position (32 KB or more)
// rejects nearly every position at once; a second one over another hash rejects most of
// the rest before the anchors with that key are looked up and compared whole.
//
// Most anchors are longer than their key, so the search need not look at every position:
// with a stride s, every anchor of at least s + 3 bytes puts s consecutive four-byte
// pieces of itself into a sample bitmap, and only every s-th position is tested against
// it (one of those pieces lies at such a position wherever the anchor occurs). A sample
// that passes opens the few positions around it whose key could have put it there, and
// those go through the bitmaps and the lookup as before; the keys of the few anchors too
// short for the stride are compared at every position by their first two bytes. Where
// sampling would not pay (pieces common in files, as those of signatures cut from
// programs are), every position is tested, eight at a time with AVX2 where the processor
// has it (match/AnchorKernels). Either way every hit is found at the same position and in
// the same order as a test of every position finds it.
#pragma once

#include "common/ByteSearch.h"
#include "match/AnchorKernels.h"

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

    // The loops that search: chosen by Build (the widest the processor has, or the one the
    // environment variable QUORIN_ANCHOR_SEARCH names: plain, sampled, sse2 or avx2), or
    // here (tests, benchmarks). One the processor lacks gives the widest below it.
    void UseSearch(AnchorSearch search);
    AnchorSearch Search() const { return search_; }
    // Positions between two samples; 1 when every position is tested.
    unsigned Stride() const { return sampling_ ? samples_.stride : 1; }

    // For every anchor that starts at a position whose key lies in [begin, end), calls
    // onHit(id, start); onHit returns false to end the run early. Returns false when
    // onHit ended it. Hits come in the order of their keys.
    template <typename OnHit>
    bool Run(const std::uint8_t* data, std::size_t size, std::size_t begin, std::size_t end,
             OnHit&& onHit) const {
        if (size < KeyLength || begin >= size - KeyLength + 1) {
            return true;
        }
        end = std::min(end, size - KeyLength + 1);
        if (!sampling_ && !gathering_) {
            return RunEvery(data, size, begin, end, onHit);
        }
        std::uint32_t marks[ChunkKeys / 32];
        for (std::size_t chunk = begin; chunk < end; chunk += ChunkKeys) {
            const std::size_t count = std::min(ChunkKeys, end - chunk);
            Candidates(data, size, chunk, count, marks);
            for (std::size_t w = 0; w < (count + 31) / 32; ++w) {
                for (std::uint32_t bits = marks[w]; bits != 0; bits &= bits - 1) {
                    std::size_t i = chunk + 32 * w + static_cast<unsigned>(__builtin_ctz(bits));
                    std::uint32_t key;
                    std::memcpy(&key, data + i, KeyLength);
                    // The vector filter marked only keys that pass the bitmap.
                    if ((gathering_ || Filtered(key)) && !Probe(data, size, i, key, onHit)) {
                        return false;
                    }
                }
            }
        }
        return true;
    }

private:
    // Key positions marked at a time (a bit each, on the stack).
    static constexpr std::size_t ChunkKeys = 4096;

    bool Filtered(std::uint32_t key) const {
        std::uint32_t h = Hash(key) >> (32 - filterBits_);
        return (filter_[h >> 5] >> (h & 31)) & 1;
    }

    // Every position of [begin, end) through the filter.
    template <typename OnHit>
    bool RunEvery(const std::uint8_t* data, std::size_t size, std::size_t begin, std::size_t end,
                  OnHit& onHit) const {
        // Few values live in the loop: a 32-bit build has few registers, and a value
        // that spills to the stack costs more than the test itself.
        const std::uint32_t* filter = filter_.data();
        const unsigned filterShift = 32 - filterBits_;
        const std::uint8_t* p = data + begin;
        const std::uint8_t* last = data + end;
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

    // Bit i of marks[i / 32]: the key position chunk + i may hold a hit, for i in
    // [0, count); chunk + count + KeyLength - 1 <= size. From the samples when sampling,
    // else every position through the vector filter.
    void Candidates(const std::uint8_t* data, std::size_t size, std::size_t chunk,
                    std::size_t count, std::uint32_t* marks) const;

    // Bits of the filter: at least 2^18 (32 KB, it stays in the first-level cache), more
    // for many anchors, so that the filter keeps rejecting nearly every position.
    unsigned filterBits_ = 18;

    struct Entry {
        std::uint32_t key;
        std::uint32_t id;
        std::uint8_t length;
        std::uint8_t keyOffset;
        std::uint8_t sameAsBefore; // the entry before it has the same key, offset and bytes
        std::uint8_t bytes[MaxAnchorLength];
    };

    static std::uint32_t Hash(std::uint32_t key) { return AnchorHash(key); }
    std::uint32_t Bucket(std::uint32_t key) const { return Hash(key) >> bucketShift_; }

    // The anchors whose key is at data[i]: compares them whole. A bucket holds its
    // anchors by key, and those of one key in the order they were added; anchors equal
    // to the one before them are compared once.
    template <typename OnHit>
    __attribute__((noinline)) bool Probe(const std::uint8_t* data, std::size_t size, std::size_t i,
                                         std::uint32_t key, OnHit& onHit) const {
        // A second bitmap, over another hash, before the bucket table: for a large base
        // that table lies outside the caches, and most positions that pass the first
        // bitmap by chance do not pass this one.
        std::uint32_t c = (key * ConfirmFactor) >> (32 - filterBits_);
        if (!((confirm_[c >> 5] >> (c & 31)) & 1)) {
            return true;
        }
        std::uint32_t bucket = Bucket(key);
        bool matched = false;
        for (std::uint32_t k = bucketStart_[bucket]; k < bucketStart_[bucket + 1]; ++k) {
            const Entry& entry = entries_[k];
            if (entry.key != key) {
                if (entry.key > key) {
                    break;
                }
                continue;
            }
            std::size_t start = i - entry.keyOffset;
            if (!entry.sameAsBefore) {
                matched = i >= entry.keyOffset && size - start >= entry.length &&
                          SameBytes(data + start, entry.bytes, entry.length);
            }
            if (matched && !onHit(entry.id, start)) {
                return false;
            }
        }
        return true;
    }

    // The sampled search: its bitmap, the keys compared at every position, the offsets of
    // the sampled pieces from their key (the range marked for a sample that passes).
    void BuildSamples();
    // Where in the anchor its sampled pieces start for `stride`.
    static int FirstPiece(const Entry& entry, unsigned stride);
    bool sampling_ = false;  // samples, then the positions they open
    bool gathering_ = false; // every position through the vector filter
    double sampleCost_ = 1e9;
    AnchorSearch search_ = AnchorSearch::Plain;
    const AnchorKernels* kernels_ = nullptr;
    std::vector<std::uint32_t> sampleFilter_;
    AnchorSamples samples_{nullptr, 0, 1};
    AnchorPairs pairs_;
    int pieceMin_ = 0;
    int pieceMax_ = 0;

    static constexpr std::uint32_t ConfirmFactor = 0x85EBCA77u;
    unsigned bucketShift_ = 32 - 16;
    std::vector<std::uint32_t> filter_;
    std::vector<std::uint32_t> confirm_;
    std::vector<std::uint32_t> bucketStart_;
    std::vector<Entry> entries_;
};

} // namespace Quorin
