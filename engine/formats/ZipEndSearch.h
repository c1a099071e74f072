// The search for a ZIP archive's end record in an object's last bytes: the last record
// whose comment fits before the end. Every object that no other format claims is searched
// (an archive may follow any data), so the search runs sixteen positions at a time where
// the processor has SSE2; the plain loop is the reference, and both give the same offset.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Quorin {

// The offset in `tail` (an object's last `size` bytes) of the last end record whose
// comment ends within `tail`, or SIZE_MAX.
std::size_t FindZipEnd(const std::uint8_t* tail, std::size_t size);
// The same, in plain loops (a backward Horspool search).
std::size_t FindZipEndPlain(const std::uint8_t* tail, std::size_t size);

} // namespace Quorin
