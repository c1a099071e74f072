// Searches for a byte and for a short text, sixteen bytes at a time where the processor
// has SSE2 (the C library under Wine looks at one byte at a time); plain loops otherwise.
// The same results as memchr and a memchr-then-compare search. Compares of a few bytes,
// four at a time and inline (the C library's memcmp is a call that looks at one byte at a
// time): the same answers as memcmp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Quorin {

// Whether the processor runs SSE2 (asked once).
bool HasSse2();
// The first `byte` in data[0, size), or null (memchr).
const std::uint8_t* FindByte(const std::uint8_t* data, std::uint8_t byte, std::size_t size);
// The same in a plain loop, the reference.
const std::uint8_t* FindBytePlain(const std::uint8_t* data, std::uint8_t byte, std::size_t size);
// The first occurrence of text[0, length) (length at least 1) wholly in data[0, size), or
// null.
const std::uint8_t* FindText(const std::uint8_t* data, std::size_t size, const char* text,
                             std::size_t length);
// The same with the letters A to Z of data read as a to z: the first place where the
// folded data equals text[0, length) (length at least 1; a text holding A to Z is never
// found).
const std::uint8_t* FindTextFolded(const std::uint8_t* data, std::size_t size, const char* text,
                                   std::size_t length);
// The first of either byte in data[0, size), or null.
const std::uint8_t* FindEitherByte(const std::uint8_t* data, std::uint8_t one, std::uint8_t other,
                                   std::size_t size);

// Where a[0, size) and b[0, size) first differ, or size; four bytes at a time.
inline std::size_t FirstDifference(const void* a, const void* b, std::size_t size) {
    const auto* x = static_cast<const std::uint8_t*>(a);
    const auto* y = static_cast<const std::uint8_t*>(b);
    std::size_t i = 0;
    for (; i + 4 <= size; i += 4) {
        std::uint32_t u;
        std::uint32_t v;
        std::memcpy(&u, x + i, 4);
        std::memcpy(&v, y + i, 4);
        if (u != v) {
            // The lowest differing bit of a little-endian word lies in its first byte.
            return i + static_cast<unsigned>(__builtin_ctz(u ^ v)) / 8;
        }
    }
    while (i < size && x[i] == y[i]) {
        ++i;
    }
    return i;
}

// Whether a[0, size) and b[0, size) hold the same bytes (memcmp(a, b, size) == 0).
inline bool SameBytes(const void* a, const void* b, std::size_t size) {
    return FirstDifference(a, b, size) == size;
}

// Whether a[0, size) comes before b[0, size) in byte order (memcmp(a, b, size) < 0).
inline bool BytesBefore(const void* a, const void* b, std::size_t size) {
    const std::size_t at = FirstDifference(a, b, size);
    return at < size &&
           static_cast<const std::uint8_t*>(a)[at] < static_cast<const std::uint8_t*>(b)[at];
}

} // namespace Quorin
