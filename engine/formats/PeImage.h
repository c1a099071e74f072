// A bounded reader of PE32 and PE32+ headers: the entry point and the sections, with
// every size and offset checked against the object, so that a hostile header can only
// make the object "not a PE file" or leave sections out, never read outside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace Quorin {

struct PeSection {
    std::uint32_t virtualAddress = 0;
    std::uint32_t virtualSize = 0;
    std::uint32_t rawOffset = 0; // in the object
    std::uint32_t rawSize = 0;   // cut to what the object holds
};

struct PeImage {
    bool pe32Plus = false;
    std::uint32_t entryPointRva = 0;
    // File offset of the entry point; nullopt when it lies in no section's file data.
    std::optional<std::uint64_t> entryPoint;
    std::vector<PeSection> sections; // in header order
};

// nullopt for an object that is not a PE file or whose headers do not fit in it.
std::optional<PeImage> ReadPeImage(const std::uint8_t* data, std::size_t size);
// The same from the object's first `available` bytes (the headers must lie in them), for
// an object of `objectSize` bytes that is not held whole.
std::optional<PeImage> ReadPeImage(const std::uint8_t* data, std::size_t available,
                                   std::uint64_t objectSize);

// The section whose file data holds `offset` counted from `rva`, or nullopt.
std::optional<std::uint64_t> RvaToOffset(const PeImage& image, std::uint32_t rva,
                                         std::uint32_t headersSize);

} // namespace Quorin
