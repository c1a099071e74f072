// Searches for a byte and for a short text, sixteen bytes at a time where the processor
// has SSE2 (the C library under Wine looks at one byte at a time); plain loops otherwise.
// The same results as memchr and a memchr-then-compare search.
#pragma once

#include <cstddef>
#include <cstdint>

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

} // namespace Quorin
