#include "formats/PeImage.h"

#include "common/ByteReader.h"

#include <cstring>

namespace Quorin {

namespace {

// More sections than any linker writes; the loader of the platform refuses them too.
constexpr std::uint32_t MaxSections = 96;

} // namespace

std::optional<std::uint64_t> RvaToOffset(const PeImage& image, std::uint32_t rva,
                                         std::uint32_t headersSize) {
    for (const PeSection& section : image.sections) {
        std::uint64_t extent = section.rawSize;
        if (rva >= section.virtualAddress && rva - section.virtualAddress < extent) {
            return std::uint64_t{section.rawOffset} + (rva - section.virtualAddress);
        }
    }
    if (rva < headersSize) {
        return rva;
    }
    return std::nullopt;
}

std::optional<PeImage> ReadPeImage(const std::uint8_t* data, std::size_t size) {
    return ReadPeImage(data, size, size);
}

std::optional<PeImage> ReadPeImage(const std::uint8_t* data, std::size_t size,
                                   std::uint64_t objectSize) {
    if (size > objectSize) {
        size = static_cast<std::size_t>(objectSize);
    }
    if (size < 64 || data[0] != 'M' || data[1] != 'Z') {
        return std::nullopt;
    }
    std::uint32_t pe = ReadLe32(data + 0x3C);
    if (pe > size || size - pe < 24 || std::memcmp(data + pe, "PE\0\0", 4) != 0) {
        return std::nullopt;
    }
    const std::uint8_t* file = data + pe + 4;
    std::uint32_t sectionCount = ReadLe16(file + 2);
    std::uint32_t optionalSize = ReadLe16(file + 16);
    std::uint64_t optional = std::uint64_t{pe} + 24;
    if (optionalSize < 28 || size - optional < optionalSize || sectionCount > MaxSections) {
        return std::nullopt;
    }
    PeImage image;
    std::uint16_t magic = ReadLe16(data + optional);
    if (magic == 0x20B) {
        image.pe32Plus = true;
    } else if (magic != 0x10B) {
        return std::nullopt;
    }
    image.entryPointRva = ReadLe32(data + optional + 16);
    std::uint32_t headersSize = 0;
    if (optionalSize >= 64) {
        headersSize = ReadLe32(data + optional + 60);
    }
    std::uint64_t table = optional + optionalSize;
    if (table > size || (size - table) / 40 < sectionCount) {
        return std::nullopt;
    }
    image.sections.reserve(sectionCount);
    for (std::uint32_t i = 0; i < sectionCount; ++i) {
        const std::uint8_t* header = data + table + 40 * i;
        PeSection section;
        section.virtualSize = ReadLe32(header + 8);
        section.virtualAddress = ReadLe32(header + 12);
        std::uint32_t rawSize = ReadLe32(header + 16);
        section.rawOffset = ReadLe32(header + 20);
        if (section.rawOffset >= objectSize) {
            section.rawOffset = 0;
            rawSize = 0;
        }
        std::uint64_t available = objectSize - section.rawOffset;
        section.rawSize = static_cast<std::uint32_t>(rawSize < available ? rawSize : available);
        image.sections.push_back(section);
    }
    image.entryPoint = RvaToOffset(image, image.entryPointRva, headersSize);
    if (image.entryPoint && *image.entryPoint > objectSize) {
        image.entryPoint.reset();
    }
    return image;
}

} // namespace Quorin
