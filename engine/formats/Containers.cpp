#include "formats/Containers.h"

#include "formats/GzipArchive.h"
#include "formats/PackedProgram.h"
#include "formats/PeImage.h"
#include "formats/ZipArchive.h"

#include <algorithm>
#include <optional>

namespace Quorin {

namespace {

// A new format adds its line here. Formats whose signature may sit at the end of the object
// (ZIP) come first, so that a program carrying an archive is walked as that archive.
const ContainerFormat Formats[] = {
    {"zip", &LooksLikeZip, &WalkZip, true},
    {"gzip", &LooksLikeGzip, &WalkGzip, false},
    {"packed program", &LooksLikePackedProgram, &WalkPackedProgram, false},
};

} // namespace

const ContainerFormat& ZipContainer() {
    return Formats[0];
}

const ContainerFormat* FindContainer(const std::uint8_t* data, std::size_t size) {
    for (const ContainerFormat& format : Formats) {
        if (format.recognise(data, size)) {
            return &format;
        }
    }
    return nullptr;
}

std::uint64_t PeOverlayStart(const std::uint8_t* data, std::size_t size) {
    if (size < 64 || data[0] != 'M' || data[1] != 'Z') {
        return 0;
    }
    std::optional<PeImage> image = ReadPeImage(data, size);
    if (!image) {
        return 0;
    }
    std::uint64_t end = 0;
    for (const PeSection& section : image->sections) {
        if (section.rawSize != 0) {
            end = std::max(end, std::uint64_t{section.rawOffset} + section.rawSize);
        }
    }
    return end != 0 && end < size ? end : 0;
}

} // namespace Quorin
