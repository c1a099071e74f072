// Builds OLE2 compound files for the engine tests (version 3, 512-byte sectors): streams
// under 4096 bytes in the mini stream, larger ones in sectors of their own, storages made
// from the paths; and the parts of a VBA project (its compressed dir stream and modules).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace EngineTest {

class CompoundWriter {
public:
    // `path` with '/' between storages: "Macros/VBA/Module1".
    CompoundWriter& Add(const std::string& path, const std::string& data);
    std::string Finish() const;
    // Sector of the first big stream's data, for tests that damage its chain: the offset
    // of its FAT entry in the file.
    static std::size_t FatEntryOffset(std::uint32_t sector) { return 512 + 4 * sector; }

private:
    std::vector<std::pair<std::string, std::string>> streams_;
};

// MS-OVBA compression with copy tokens, as Office writes VBA source.
std::string VbaCompress(const std::string& data);
// A VBA project's dir stream (compressed) naming each module's stream and the offset of
// its compressed source in it.
std::string VbaDirStream(const std::vector<std::pair<std::string, std::uint32_t>>& modules);

} // namespace EngineTest
