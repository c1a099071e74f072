// Builds ZIP archives (stored or deflated members) and gzip files in memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace EngineTest {

class ZipWriter {
public:
    enum class Method { Stored, Deflated };

    ZipWriter& Add(const std::string& name, const std::string& data,
                   Method method = Method::Deflated);
    // `copies` central directory entries for every member (an overlapping archive).
    std::string Finish(int copies = 1) const;

private:
    struct Entry {
        std::string name;
        std::uint16_t method;
        std::uint32_t crc;
        std::uint32_t size;
        std::uint32_t compressedSize;
        std::uint32_t offset;
    };
    std::string body_;
    std::vector<Entry> entries_;
};

std::string Deflate(const std::string& data);
// A one-member gzip file, with the stored file name when `name` is not empty.
std::string Gzip(const std::string& data, const std::string& name = "");

} // namespace EngineTest
