// Files the new base formats are about, made in memory: PE images with chosen sections
// and entry point, digests in hex, tar archives and packed databases around them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace EngineTest {

// A little-endian field written over the bytes at `at`; nothing past the end.
void Put16(std::string& bytes, std::size_t at, std::uint16_t value);
void Put32(std::string& bytes, std::size_t at, std::uint32_t value);

// A PE image: headers (DOS stub, PE32 or PE32+ optional header, section table) in the
// first 0x200 bytes, then each section's data at the next multiple of 0x200.
struct PeLayout {
    bool pe32Plus = false;
    std::uint32_t entryRva = 0x1000; // sections get RVAs 0x1000, 0x2000, ...
    std::vector<std::string> sections;
};
std::string BuildPe(const PeLayout& layout);
// File offset of section `index` in what BuildPe made.
std::size_t PeSectionOffset(const PeLayout& layout, std::size_t index);

enum class DigestKind { Md5, Sha1, Sha256 };
std::string DigestHex(DigestKind kind, const std::string& bytes);

// A ustar archive of the members, with its two end blocks.
std::string Tar(const std::vector<std::pair<std::string, std::string>>& members);

// A packed database: the 512-byte header (version, signature count, level, the body's
// MD5 or `md5` when given) and the body.
std::string PackedDatabase(const std::string& body, std::uint32_t version,
                           const std::string& md5 = "");

} // namespace EngineTest
