// Unpacks a packed program or DLL by running its own start-up code in the emulator (its
// TLS callbacks, then its entry point: a DLL's as DllMain) until it jumps into code it
// wrote itself, then hands back the image as it now stands, written out as a PE file
// whose sections are its memory and whose entry point is where the jump went. Only
// images whose layout marks them as packed are run (LooksPacked).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Quorin::Emu {

struct EmulationLimits {
    std::uint64_t maxInstructions = 40'000'000;
    std::uint32_t maxMilliseconds = 500;
    std::uint64_t maxMemory = 64u << 20; // guest memory mapped at once
};

enum class UnpackOutcome {
    NotPacked, // the layout rule kept the program out, or it cannot be loaded
    Unpacked,  // execution reached code the program wrote: `image` holds it
    Ended,     // the program ended, met an instruction or function the emulator does
               // not carry, an unhandled exception, or the budget
    Stopped,   // the stop flag was raised
};

struct UnpackResult {
    UnpackOutcome outcome = UnpackOutcome::NotPacked;
    std::vector<std::uint8_t> image;
    std::uint64_t instructions = 0;
    std::uint32_t originalEntryPoint = 0; // guest address the jump went to
    std::string reason;                   // why an Ended emulation ended
};

// The packed-layout rule: a 32-bit program or DLL whose entry point (a DLL's only when it
// has one) or one of whose TLS callbacks lies outside its first section or in a section
// that is both writable and executable, and that imports very few functions or carries a
// section of high entropy.
bool LooksPacked(const std::uint8_t* data, std::size_t size);

// `stopped` is polled every 65,536 instructions.
UnpackResult Unpack(const std::uint8_t* data, std::size_t size, const EmulationLimits& limits,
                    const std::function<bool()>& stopped);

} // namespace Quorin::Emu
