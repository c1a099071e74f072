#include "common/ByteSearch.h"

#include <cstring>
#include <emmintrin.h>

namespace Quorin {

namespace {

// Compiled for SSE2 alone, so that the engine still runs on a processor without it; the
// entry realigns the stack (a 32-bit caller promises four bytes). Reads only inside
// data[0, size).
__attribute__((target("sse2"), force_align_arg_pointer)) const std::uint8_t*
FindByteSse2(const std::uint8_t* data, std::uint8_t byte, std::size_t size) {
    const __m128i wanted = _mm_set1_epi8(static_cast<char>(byte));
    std::size_t i = 0;
    for (; i + 16 <= size; i += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const unsigned mask =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, wanted)));
        if (mask != 0) {
            return data + i + static_cast<unsigned>(__builtin_ctz(mask));
        }
    }
    return FindBytePlain(data + i, byte, size - i);
}

} // namespace

bool HasSse2() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("sse2") != 0;
    }();
    return has;
}

const std::uint8_t* FindBytePlain(const std::uint8_t* data, std::uint8_t byte, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == byte) {
            return data + i;
        }
    }
    return nullptr;
}

const std::uint8_t* FindByte(const std::uint8_t* data, std::uint8_t byte, std::size_t size) {
    return size >= 16 && HasSse2() ? FindByteSse2(data, byte, size)
                                   : FindBytePlain(data, byte, size);
}

const std::uint8_t* FindText(const std::uint8_t* data, std::size_t size, const char* text,
                             std::size_t length) {
    const std::uint8_t first = static_cast<std::uint8_t>(text[0]);
    for (std::size_t i = 0; size >= length && i <= size - length; ++i) {
        const std::uint8_t* hit = FindByte(data + i, first, size - length + 1 - i);
        if (hit == nullptr) {
            return nullptr;
        }
        if (std::memcmp(hit, text, length) == 0) {
            return hit;
        }
        i = static_cast<std::size_t>(hit - data);
    }
    return nullptr;
}

} // namespace Quorin
