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

// Where a PE program's overlay (the bytes after its last section) starts, or 0 when the
// object is no PE program or has none. Self-extractors and installers carry their
// archive there.
std::uint64_t PeOverlayStart(const std::uint8_t* data, std::size_t size);
// The same from the first `size` bytes (its headers) of an object of `objectSize` bytes.
std::uint64_t PeOverlayStart(const std::uint8_t* data, std::size_t size, std::uint64_t objectSize);

} // namespace Quorin
