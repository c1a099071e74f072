// Builds ZIP archives (stored or deflated members, or members packed by the caller) and
// gzip files in memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace EngineTest {

class ZipWriter {
public:
    enum class Method { Stored, Deflated };

    // How the archive is laid out around its members.
    struct Layout {
        std::string stub;      // bytes in front of the archive (a self-extractor's program)
        bool adjusted = false; // offsets count from the start of the file, stub included
        bool zip64 = false;    // zip64 end record and locator; the plain end record escaped
    };

    // `zip64Sizes`: every header states its sizes and offset in a zip64 extra field.
    explicit ZipWriter(bool zip64Sizes = false) : zip64Sizes_(zip64Sizes) {}

    ZipWriter& Add(const std::string& name, const std::string& data,
                   Method method = Method::Deflated);
    // A member of another method: `packed` is `data` as that method packs it.
    ZipWriter& AddPacked(const std::string& name, const std::string& data, std::uint16_t method,
                         std::uint16_t flags, const std::string& packed);
    // `copies` central directory entries for every member (an overlapping archive).
    std::string Finish(int copies = 1) const { return Finish(Layout{}, copies); }
    std::string Finish(const Layout& layout, int copies = 1) const;

private:
    struct Entry {
        std::string name;
        std::uint16_t method;
        std::uint16_t flags;
        std::uint32_t crc;
        std::uint32_t size;
        std::uint32_t compressedSize;
        std::uint32_t offset;
    };
    bool zip64Sizes_;
    std::string body_;
    std::vector<Entry> entries_;
};

std::string Deflate(const std::string& data);
// Raw deflate data of `data` whose matches may reach back into `history` (the 32 KB
// before it, as a window kept from one stream to the next).
std::string DeflateAfter(const std::string& history, const std::string& data);
// A one-member gzip file, with the stored file name when `name` is not empty.
std::string Gzip(const std::string& data, const std::string& name = "");

} // namespace EngineTest
