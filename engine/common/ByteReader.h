// Little-endian fields of the formats the engine reads, from bytes the caller has checked
// are there: the one place that assembles a number from a format's bytes.
#pragma once

#include <cstdint>

namespace Quorin {

inline std::uint16_t ReadLe16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

inline std::uint32_t ReadLe32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

inline std::uint64_t ReadLe64(const std::uint8_t* p) {
    return std::uint64_t{ReadLe32(p)} | std::uint64_t{ReadLe32(p + 4)} << 32;
}

} // namespace Quorin
