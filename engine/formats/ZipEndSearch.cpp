#include "formats/ZipEndSearch.h"

#include "common/ByteReader.h"
#include "common/ByteSearch.h"

#include <emmintrin.h>

namespace Quorin {

namespace {

constexpr std::uint32_t EndSignature = 0x06054b50;
constexpr std::size_t EndSize = 22;
constexpr std::size_t NotFound = SIZE_MAX;

// An end record at `p` whose comment fits.
inline bool EndAt(const std::uint8_t* tail, std::size_t size, std::size_t p) {
    return ReadLe32(tail + p) == EndSignature && p + EndSize + ReadLe16(tail + p + 20) <= size;
}

// Positions [0, last] from `last` down, four bytes at a time where the byte looked at is
// none of the signature's.
std::size_t SearchDown(const std::uint8_t* tail, std::size_t size, std::size_t last) {
    std::size_t p = last;
    while (true) {
        std::size_t skip = 4;
        switch (tail[p]) {
        case 'P':
            if (EndAt(tail, size, p)) {
                return p;
            }
            skip = 1;
            break;
        case 'K':
            skip = 1;
            break;
        case 0x05:
            skip = 2;
            break;
        case 0x06:
            skip = 3;
            break;
        default:
            break;
        }
        if (p < skip) {
            return NotFound;
        }
        p -= skip;
    }
}

// Compiled for SSE2 alone, so that the engine still runs on a processor without it; the
// entry realigns the stack (a 32-bit caller promises four bytes).
__attribute__((target("sse2"), force_align_arg_pointer)) std::size_t
SearchSse2(const std::uint8_t* tail, std::size_t size) {
    // Blocks of 16 starts [q, q + 16), from the last start (size - EndSize) down; each
    // reads tail[q, q + 19), inside the object since q + 15 <= size - EndSize.
    const __m128i p = _mm_set1_epi8('P');
    const __m128i k = _mm_set1_epi8('K');
    const __m128i five = _mm_set1_epi8(0x05);
    const __m128i six = _mm_set1_epi8(0x06);
    std::size_t top = size - EndSize + 1; // one past the last start
    while (top >= 16) {
        const std::size_t q = top - 16;
        const __m128i* at = reinterpret_cast<const __m128i*>(tail + q);
        const __m128i hits = _mm_and_si128(
            _mm_and_si128(
                _mm_cmpeq_epi8(_mm_loadu_si128(at), p),
                _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(tail + q + 1)), k)),
            _mm_and_si128(
                _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(tail + q + 2)),
                               five),
                _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(tail + q + 3)),
                               six)));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
        while (mask != 0) {
            const unsigned bit = 31u - static_cast<unsigned>(__builtin_clz(mask));
            if (EndAt(tail, size, q + bit)) {
                return q + bit;
            }
            mask &= ~(1u << bit);
        }
        top = q;
    }
    return top == 0 ? NotFound : SearchDown(tail, size, top - 1);
}

} // namespace

std::size_t FindZipEndPlain(const std::uint8_t* tail, std::size_t size) {
    return size < EndSize ? NotFound : SearchDown(tail, size, size - EndSize);
}

std::size_t FindZipEnd(const std::uint8_t* tail, std::size_t size) {
    if (size < EndSize) {
        return NotFound;
    }
    return HasSse2() ? SearchSse2(tail, size) : SearchDown(tail, size, size - EndSize);
}

} // namespace Quorin
