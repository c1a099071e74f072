// The table of container formats the object walker knows, in the order they are tried.
#pragma once

#include "formats/Container.h"

#include <cstddef>
#include <cstdint>

namespace Quorin {

// The format of the object (its first bytes, or all of it when held in memory), or null.
const ContainerFormat* FindContainer(const std::uint8_t* data, std::size_t size);

// The entry of a ZIP archive told by its end records, which a file's last bytes show.
const ContainerFormat& ZipByEndRecords();

// Whether a container told by the first bytes of a program's overlay is walked in place of
// a ZIP archive whose end records the whole program shows: an installer's compound file
// (an MSI package) whose last stream holds a ZIP archive is walked as the package, so
// that the stream is named on the way to the archive's members.
bool OutranksZipEndRecords(const ContainerFormat& atOverlay);

// Where a PE program's overlay (the bytes after its last section) starts, or 0 when the
// object is no PE program or has none. Self-extractors and installers carry their
// archive there.
std::uint64_t PeOverlayStart(const std::uint8_t* data, std::size_t size);
// The same from the first `size` bytes (its headers) of an object of `objectSize` bytes.
std::uint64_t PeOverlayStart(const std::uint8_t* data, std::size_t size, std::uint64_t objectSize);
// A program built without stripping keeps the linker's symbol table at the start of its
// overlay, and an archive appended to it follows the table's strings. Where those strings
// start (their first 4 bytes give their size), or 0 when no such table is there.
std::uint64_t PeSymbolStringsAt(const std::uint8_t* data, std::size_t size,
                                std::uint64_t objectSize, std::uint64_t overlay);
// Where the overlay starts past the strings at `stringsAt` of `stringsSize` bytes, or 0.
std::uint64_t PastSymbolStrings(std::uint64_t stringsAt, std::uint32_t stringsSize,
                                std::uint64_t objectSize);

} // namespace Quorin
