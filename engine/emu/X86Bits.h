// Small pieces of the x86 arithmetic the interpreter's parts share.
#pragma once

#include "emu/X86Cpu.h"

#include <cstdint>

namespace Quorin::Emu::Bits {

constexpr std::uint32_t SignExtend8(std::uint32_t value) {
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(value)));
}
constexpr std::uint32_t SignExtend16(std::uint32_t value) {
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(value)));
}

constexpr bool EvenParity(std::uint8_t value) {
    value ^= value >> 4;
    value ^= value >> 2;
    value ^= value >> 1;
    return (value & 1) == 0;
}

// The parity flag of a result's low byte.
struct ParityTable {
    std::uint8_t flag[256];
    constexpr ParityTable() : flag() {
        for (int i = 0; i < 256; ++i) {
            flag[i] = EvenParity(static_cast<std::uint8_t>(i)) ? Flag::PF : 0;
        }
    }
};
inline constexpr ParityTable Parity;

} // namespace Quorin::Emu::Bits
