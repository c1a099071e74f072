#include "match/AnchorKernels.h"

#include <algorithm>
#include <cstring>
#include <immintrin.h>

// The vector loops are compiled for their instruction set function by function, so that the
// engine as a whole still runs on a processor without them. Their entry points realign the
// stack: a 32-bit caller promises only four bytes.
#define QUORIN_SSE2 __attribute__((target("sse2"), force_align_arg_pointer))
#define QUORIN_AVX2 __attribute__((target("avx2"), force_align_arg_pointer))

namespace Quorin {

namespace {

constexpr std::uint32_t HashFactor = 2654435761u;

inline std::uint32_t Load32(const std::uint8_t* at) {
    std::uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

inline std::uint32_t Passes(const std::uint8_t* at, const AnchorSamples& f) {
    std::uint32_t h = AnchorHash(Load32(at)) >> f.shift;
    return (f.filter[h >> 5] >> (h & 31)) & 1;
}

// The words of `count` samples: `full` gives a word of 32 samples that all lie inside the
// data; the samples at the data's edges are taken one at a time.
template <typename Full>
inline void SampleWords(const std::uint8_t* data, std::size_t size, std::int64_t first,
                        std::size_t count, const AnchorSamples& f, std::uint32_t* out,
                        Full&& full) {
    const std::int64_t stride = f.stride;
    const std::int64_t end = static_cast<std::int64_t>(size);
    for (std::size_t w = 0, t0 = 0; t0 < count; ++w, t0 += 32) {
        const std::size_t n = std::min<std::size_t>(32, count - t0);
        std::int64_t p = first + static_cast<std::int64_t>(t0) * stride;
        if (n == 32 && p >= 0 && p + 31 * stride + 4 <= end) {
            out[w] = full(data + p, f);
            continue;
        }
        std::uint32_t word = 0;
        for (std::size_t k = 0; k < n; ++k, p += stride) {
            if (p >= 0 && p + 4 <= end && Passes(data + p, f)) {
                word |= 1u << k;
            }
        }
        out[w] = word;
    }
}

inline std::uint32_t PairBits(const std::uint8_t* at, std::size_t count, const AnchorPairs& pairs) {
    std::uint32_t word = 0;
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t j = 0; j < pairs.count; ++j) {
            if (at[i] == pairs.first[j] && at[i + 1] == pairs.second[j]) {
                word |= 1u << i;
                break;
            }
        }
    }
    return word;
}

// Blocks of `width` positions (16 or 32) through `full`, the rest one at a time.
template <std::size_t Width, typename Full>
inline void PairWords(const std::uint8_t* data, std::size_t from, std::size_t count,
                      const AnchorPairs& pairs, std::uint32_t* out, Full&& full) {
    std::size_t i = 0;
    for (; i + Width <= count; i += Width) {
        out[i / 32] |= full(data + from + i, pairs) << (i % 32);
    }
    for (; i < count; i += 16) {
        std::size_t n = std::min<std::size_t>(16, count - i);
        out[i / 32] |= PairBits(data + from + i, n, pairs) << (i % 32);
    }
}

// Every position through `full`, 32 at a time (which may read up to 40 bytes past the
// first), the rest one at a time.
template <typename Full>
inline void EveryWords(const std::uint8_t* data, std::size_t from, std::size_t count,
                       const AnchorSamples& f, std::uint32_t* out, Full&& full) {
    std::size_t i = 0;
    for (; i + 40 <= count; i += 32) {
        out[i / 32] = full(data + from + i, f);
    }
    for (std::size_t w = i / 32; w < (count + 31) / 32; ++w) {
        out[w] = 0;
    }
    for (; i < count; ++i) {
        out[i / 32] |= Passes(data + from + i, f) << (i % 32);
    }
}

// Plain loops.

void SamplesPlain(const std::uint8_t* data, std::size_t size, std::int64_t first, std::size_t count,
                  const AnchorSamples& f, std::uint32_t* out) {
    SampleWords(data, size, first, count, f, out,
                [](const std::uint8_t* at, const AnchorSamples& filter) {
                    std::uint32_t word = 0;
                    for (unsigned k = 0; k < 32; ++k, at += filter.stride) {
                        word |= Passes(at, filter) << k;
                    }
                    return word;
                });
}

void PairsPlain(const std::uint8_t* data, std::size_t from, std::size_t count,
                const AnchorPairs& pairs, std::uint32_t* out) {
    PairWords<16>(data, from, count, pairs, out,
                  [](const std::uint8_t* at, const AnchorPairs& p) { return PairBits(at, 16, p); });
}

// SSE2: the short keys compared sixteen positions at once. (Samples hashed four at a time
// measured slower than the plain loop: SSE2 has no 32-bit multiply of four lanes, and each
// hash must be taken out of its lane for its bitmap word; so every set samples in plain
// loops.)

QUORIN_SSE2 std::uint32_t PairBlockSse2(const std::uint8_t* at, const AnchorPairs& pairs) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1));
    __m128i any = _mm_setzero_si128();
    for (std::size_t j = 0; j < pairs.count; ++j) {
        __m128i both =
            _mm_and_si128(_mm_cmpeq_epi8(a, _mm_set1_epi8(static_cast<char>(pairs.first[j]))),
                          _mm_cmpeq_epi8(b, _mm_set1_epi8(static_cast<char>(pairs.second[j]))));
        any = _mm_or_si128(any, both);
    }
    return static_cast<std::uint32_t>(_mm_movemask_epi8(any));
}

QUORIN_SSE2 void PairsSse2(const std::uint8_t* data, std::size_t from, std::size_t count,
                           const AnchorPairs& pairs, std::uint32_t* out) {
    PairWords<16>(data, from, count, pairs, out, PairBlockSse2);
}

// AVX2: eight positions at once, their filter words gathered (samples gathered from the
// data in the same way measured slower than the plain loop), and the short keys compared
// 32 positions at once.

// Eight positions from one 16-byte load: each lane's shuffle picks four overlapping values.
QUORIN_AVX2 std::uint32_t EveryWordAvx2(const std::uint8_t* at, const AnchorSamples& f) {
    const __m256i factor = _mm256_set1_epi32(static_cast<int>(HashFactor));
    const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(f.shift));
    const __m256i overlap = _mm256_setr_epi8(0, 1, 2, 3, 1, 2, 3, 4, 2, 3, 4, 5, 3, 4, 5, 6, 4, 5,
                                             6, 7, 5, 6, 7, 8, 6, 7, 8, 9, 7, 8, 9, 10);
    const __m256i low = _mm256_set1_epi32(31);
    const int* filter = reinterpret_cast<const int*>(f.filter);
    std::uint32_t word = 0;
    for (unsigned g = 0; g < 4; ++g, at += 8) {
        __m256i bytes =
            _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
        __m256i grams = _mm256_shuffle_epi8(bytes, overlap);
        __m256i h = _mm256_srl_epi32(_mm256_mullo_epi32(grams, factor), shift);
        __m256i words = _mm256_i32gather_epi32(filter, _mm256_srli_epi32(h, 5), 4);
        __m256i bits = _mm256_slli_epi32(_mm256_srlv_epi32(words, _mm256_and_si256(h, low)), 31);
        word |= static_cast<std::uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(bits)))
                << (8 * g);
    }
    return word;
}

QUORIN_AVX2 void EveryAvx2(const std::uint8_t* data, std::size_t from, std::size_t count,
                           const AnchorSamples& f, std::uint32_t* out) {
    EveryWords(data, from, count, f, out, EveryWordAvx2);
}

QUORIN_AVX2 std::uint32_t PairBlockAvx2(const std::uint8_t* at, const AnchorPairs& pairs) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 1));
    __m256i any = _mm256_setzero_si256();
    for (std::size_t j = 0; j < pairs.count; ++j) {
        __m256i both = _mm256_and_si256(
            _mm256_cmpeq_epi8(a, _mm256_set1_epi8(static_cast<char>(pairs.first[j]))),
            _mm256_cmpeq_epi8(b, _mm256_set1_epi8(static_cast<char>(pairs.second[j]))));
        any = _mm256_or_si256(any, both);
    }
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(any));
}

QUORIN_AVX2 void PairsAvx2(const std::uint8_t* data, std::size_t from, std::size_t count,
                           const AnchorPairs& pairs, std::uint32_t* out) {
    PairWords<32>(data, from, count, pairs, out, PairBlockAvx2);
}

constexpr AnchorKernels Plain{SamplesPlain, nullptr, PairsPlain};
constexpr AnchorKernels Sse2{SamplesPlain, nullptr, PairsSse2};
constexpr AnchorKernels Avx2{SamplesPlain, EveryAvx2, PairsAvx2};

} // namespace

AnchorSearch BestAnchorSearch() {
    static const AnchorSearch best = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2")   ? AnchorSearch::Avx2
               : __builtin_cpu_supports("sse2") ? AnchorSearch::Sse2
                                                : AnchorSearch::Sampled;
    }();
    return best;
}

AnchorSearch SupportedAnchorSearch(AnchorSearch wanted) {
    return std::min(wanted, BestAnchorSearch());
}

const char* AnchorSearchName(AnchorSearch search) {
    switch (search) {
    case AnchorSearch::Plain:
        return "plain";
    case AnchorSearch::Sampled:
        return "sampled";
    case AnchorSearch::Sse2:
        return "sse2";
    case AnchorSearch::Avx2:
        return "avx2";
    }
    return "plain";
}

const AnchorKernels& KernelsFor(AnchorSearch search) {
    switch (SupportedAnchorSearch(search)) {
    case AnchorSearch::Avx2:
        return Avx2;
    case AnchorSearch::Sse2:
        return Sse2;
    default:
        return Plain;
    }
}

} // namespace Quorin
