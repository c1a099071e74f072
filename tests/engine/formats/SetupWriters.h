// Writes the setup formats that no tool here makes, from their published layouts: KWAJ
// files of compress.exe with MSZIP data.
#pragma once

#include <cstdint>
#include <string>

namespace EngineTest {

struct KwajOptions {
    bool length = true;         // the header states the unpacked length
    std::string name = "";      // up to 8 characters, stored (with its ending zero) when not empty
    std::string extension = ""; // up to 3, the same
    std::size_t block = 32768;  // unpacked bytes per MSZIP block
    bool sizedBlocks = false;   // each block after its 2-byte size
};

// A KWAJ file of method 4: MSZIP blocks ("CK" and a deflate stream), each stream's
// matches reaching back into the blocks before it.
std::string KwajMszip(const std::string& data, const KwajOptions& options = {});
// A KWAJ file of `size` zeros in MSZIP blocks (the blocks alike), its length not stated.
std::string KwajMszipZeros(std::size_t size);

} // namespace EngineTest
