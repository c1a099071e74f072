// Installation packages of the phone system's release 9, written from the public
// description of the format: the file header of UIDs, then the contents field holding a
// controller checksum, the controller (package info, options, languages, prerequisites,
// properties, the install block of file descriptions, embedded controllers and condition
// blocks, the data index) in a SISCompressed field, and the data: one data unit per
// package, the embedded packages' after their embedder's, each an array of file data.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace EngineTest {

struct SisxFile {
    std::string target; // "!:\sys\bin\tool.exe"; empty for none
    std::string data;
    std::uint32_t algorithm = 1;  // 1 deflated, 0 stored; any other is stated over stored data
    std::uint64_t statedSize = 0; // the uncompressed size to state, 0 for the true one
    bool conditional = false;     // described in an If block of the install block
};

struct SisxPackage {
    SisxPackage(std::vector<SisxFile> of = {}) : files(std::move(of)) {}

    std::vector<SisxFile> files;
    std::vector<SisxPackage> embedded;      // packages inside: their controllers and data units
    bool compressController = true;         // of the outermost package
    bool rawDeflate = false;                // deflate data without the zlib header and check
    std::uint64_t statedControllerSize = 0; // 0 for the true one
    bool garbleController = false;          // the controller's stored bytes flipped
};

std::string Sisx(const SisxPackage& package);

} // namespace EngineTest
