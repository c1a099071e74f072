// The standard anti-virus test file, recognised without any bases.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Quorin {

inline constexpr char EicarThreatName[] = "EICAR-Test-File";

// The 68-byte test string at the start, then only whitespace (space, tab, CR, LF,
// Ctrl-Z), 128 bytes at most in all.
bool IsEicar(const std::uint8_t* data, std::size_t size);

} // namespace Quorin
