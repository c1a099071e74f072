#include "formats/Containers.h"

#include "common/ByteReader.h"

#include "formats/ArjArchive.h"
#include "formats/CompoundFile.h"
#include "formats/GzipArchive.h"
#include "formats/HtmlDataUris.h"
#include "formats/InstallShield.h"
#include "formats/KwajMszip.h"
#include "formats/MailEncodings.h"
#include "formats/MailMessage.h"
#include "formats/LibArchive.h"
#include "formats/MsPack.h"
#include "formats/NsisInstaller.h"
#include "formats/PackedProgram.h"
#include "formats/PdfDocument.h"
#include "formats/PeImage.h"
#include "formats/RtfDocument.h"
#include "formats/SisPackage.h"
#include "formats/SisxPackage.h"
#include "formats/ZipArchive.h"

#include <algorithm>
#include <iterator>
#include <optional>

namespace Quorin {

namespace {

// A new format adds its line here. The first that recognises an object walks it: those told
// by their first bytes, then a ZIP archive told by its end records (behind a program, or
// behind whatever else), so that a document holding a ZIP archive near its end is walked
// as the document.
const ContainerFormat Formats[] = {
    {"zip", &LooksLikeZip, &WalkZip, true},
    {"gzip", &LooksLikeGzip, &WalkGzip, false},
    {"mail", &LooksLikeMail, &WalkMail, false},
    {"compound file", &LooksLikeCompoundFile, &WalkCompoundFile, true},
    {"pdf", &LooksLikePdf, &WalkPdf, false},
    {"rtf", &LooksLikeRtf, &WalkRtf, false},
    {"html", &LooksLikeHtml, &WalkHtml, false},
    {"arj", &LooksLikeArj, &WalkArj, true},
    {"nsis installer data", &LooksLikeNsis, &WalkNsis, true},
    {"sis package", &LooksLikeSis, &WalkSis, true},
    {"sisx package", &LooksLikeSisx, &WalkSisx, true},
    {"tnef", &LooksLikeTnef, &WalkTnef, false},
    {"binhex", &LooksLikeBinHex, &WalkBinHex, false},
    {"kwaj mszip", &LooksLikeKwajMszip, &WalkKwajMszip, true},
    {"installshield cabinet", &LooksLikeInstallShieldCabinet, &WalkInstallShieldCabinet, true},
    {"cabinet, chm, szdd, kwaj", &LooksLikeMsPack, &WalkMsPack, true},
    {"libarchive", &LooksLikeLibArchive, &WalkLibArchive, true, true},
    {"packed program", &LooksLikePackedProgram, &WalkPackedProgram, false},
    {"zip after other data", &EndsLikeZip, &WalkZip, true},
};

} // namespace

const ContainerFormat& ZipByEndRecords() {
    return Formats[std::size(Formats) - 1];
}

bool OutranksZipEndRecords(const ContainerFormat& atOverlay) {
    return atOverlay.recognise == &LooksLikeCompoundFile;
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
    return PeOverlayStart(data, size, size);
}

std::uint64_t PeOverlayStart(const std::uint8_t* data, std::size_t size, std::uint64_t objectSize) {
    if (size < 64 || data[0] != 'M' || data[1] != 'Z') {
        return 0;
    }
    std::optional<PeImage> image = ReadPeImage(data, size, objectSize);
    if (!image) {
        return 0;
    }
    std::uint64_t end = 0;
    for (const PeSection& section : image->sections) {
        if (section.rawSize != 0) {
            end = std::max(end, std::uint64_t{section.rawOffset} + section.rawSize);
        }
    }
    return end != 0 && end < objectSize ? end : 0;
}

std::uint64_t PeSymbolStringsAt(const std::uint8_t* data, std::size_t size,
                                std::uint64_t objectSize, std::uint64_t overlay) {
    if (overlay == 0 || size < 64) {
        return 0;
    }
    const std::uint32_t pe = ReadLe32(data + 0x3C);
    if (pe > size || size - pe < 24) {
        return 0;
    }
    const std::uint64_t symbols = ReadLe32(data + pe + 4 + 8);
    const std::uint64_t count = ReadLe32(data + pe + 4 + 12);
    // The table follows the sections, at most an alignment's padding after them.
    if (symbols < overlay || symbols - overlay > 0x1000 || count == 0) {
        return 0;
    }
    const std::uint64_t strings = symbols + 18 * count;
    return strings <= objectSize && objectSize - strings >= 4 ? strings : 0;
}

std::uint64_t PastSymbolStrings(std::uint64_t stringsAt, std::uint32_t stringsSize,
                                std::uint64_t objectSize) {
    if (stringsAt == 0 || stringsSize < 4 || objectSize - stringsAt <= stringsSize) {
        return 0;
    }
    return stringsAt + stringsSize;
}

} // namespace Quorin
