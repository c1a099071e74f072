// The inner loops of the sampled anchor search, one set per instruction set: plain loops
// for any processor, SSE2, and AVX2 where the processor has it (chosen at run time). Each
// set gives the same bits as the plain loops; only the speed differs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Quorin {

// Plain: every position through the filter, as the reference. The others sample every
// few positions (see AnchorIndex) with the plain loops, SSE2 or AVX2.
enum class AnchorSearch { Plain, Sampled, Sse2, Avx2 };

// What the processor runs: the widest of the sets it supports.
AnchorSearch BestAnchorSearch();
// `wanted`, or the widest set below it that the processor supports.
AnchorSearch SupportedAnchorSearch(AnchorSearch wanted);
const char* AnchorSearchName(AnchorSearch search);

// Hash of four bytes, shared by every filter of the anchor search.
inline std::uint32_t AnchorHash(std::uint32_t bytes) {
    return bytes * 2654435761u;
}

struct AnchorSamples {
    const std::uint32_t* filter; // bitmap over AnchorHash(four bytes) >> shift
    unsigned shift;
    unsigned stride; // 2 to 5
};

// The first two bytes of the keys of the anchors too short to be sampled, compared at
// every position.
struct AnchorPairs {
    static constexpr std::size_t Max = 8;
    std::uint8_t first[Max];
    std::uint8_t second[Max];
    std::size_t count = 0;
};

struct AnchorKernels {
    // Bit t of out[t / 32] tells whether the four bytes at first + t * stride of
    // data[0, size) pass the filter, for t in [0, count); positions outside the data
    // pass never. Writes (count + 31) / 32 words.
    void (*samples)(const std::uint8_t* data, std::size_t size, std::int64_t first,
                    std::size_t count, const AnchorSamples& filter, std::uint32_t* out);
    // Bit i of out[i / 32] tells whether the four bytes at from + i pass the filter (its
    // stride unused), for i in [0, count); from + count + 3 <= size. Writes
    // (count + 31) / 32 words. Only where a gather makes it pay (AVX2); null otherwise.
    void (*every)(const std::uint8_t* data, std::size_t from, std::size_t count,
                  const AnchorSamples& filter, std::uint32_t* out);
    // ORs into bit i of out[i / 32] whether data[from + i] and data[from + i + 1] are one
    // of the pairs, for i in [0, count); from + count + 1 <= size.
    void (*pairs)(const std::uint8_t* data, std::size_t from, std::size_t count,
                  const AnchorPairs& pairs, std::uint32_t* out);
};

const AnchorKernels& KernelsFor(AnchorSearch search);

} // namespace Quorin
