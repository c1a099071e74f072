// Writes the setup formats that no tool here makes, from their published layouts: KWAJ
// files of compress.exe with MSZIP data, and InstallShield cabinets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

struct CabinetFile {
    std::string folder; // "" for none
    std::string name;
    std::string data;
    bool compressed = true;
    std::uint16_t moreFlags = 0; // 1 split, 2 obfuscated, 8 no file
    std::string packed = "";     // its chunks, when not made of `data`
    std::uint64_t size = 0;      // its unpacked size, when `data` is not given
};

struct CabinetOptions {
    bool version5 = false;     // the older layout of the file table
    std::size_t chunk = 16384; // unpacked bytes per chunk
    bool openStream = false;   // one deflate stream per file, flushed at each chunk's end
};

// An InstallShield cabinet with its file list and the files' data in one: the common
// header, the cabinet descriptor at 512, its file table, then the data.
std::string InstallShieldCabinet(const std::vector<CabinetFile>& files,
                                 const CabinetOptions& options = {});
// The two files of the usual pair: data1.hdr (the list, its data offsets pointing into
// the other) and data1.cab (a volume of the files' data only).
std::pair<std::string, std::string> InstallShieldPair(const std::vector<CabinetFile>& files);
// A cabinet of `count` files of `size` zeros each, in chunks of 32 KB (the chunks alike).
std::string InstallShieldZeros(int count, std::uint64_t size);

} // namespace EngineTest
