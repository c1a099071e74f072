// Walks the members of a ZIP archive held in memory (stored and deflated members)
// within limits against decompression bombs. The archive may start anywhere in the
// object (a self-extractor's program in front of it): it is found by its end records,
// zip64 ones included, with offsets relative to the archive or to the object. Without
// a usable central directory, the local headers are walked one after the other.
#pragma once

#include "formats/Container.h"

#include <cstddef>
#include <cstdint>

namespace Quorin {

// The end records of a ZIP archive (the end record with its longest comment, the ZIP64
// locator and end record) lie within this many bytes of its end.
constexpr std::size_t ZipTailSize = 0xFFFF + 22 + 20 + 56;

// Starts with a local header or an end record.
bool LooksLikeZip(const std::uint8_t* data, std::size_t size);
// Ends with an end record (its last bytes, or all of it when held in memory): an archive
// behind other data, such as a self-extractor's program.
bool EndsLikeZip(const std::uint8_t* data, std::size_t size);

// Hands every member to the sink in central directory order.
ArchiveWalk WalkZip(ArchiveBytes& bytes, MemberSink& sink);

} // namespace Quorin
