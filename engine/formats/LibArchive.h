// The archive and compressed-stream formats read through libarchive: tar (ustar, GNU,
// pax), cpio (binary, odc, newc, crc), 7z, RAR 4 and 5, ISO 9660 (with Joliet), LHA, XAR,
// ar, and the single streams bzip2, xz, lzma, zstd and compress (.Z), whose data is one
// member (a tar inside one is read as the tar's members). The format is told by its
// magic bytes. Only this unit includes the library's headers.
#pragma once

#include "formats/Container.h"

#include <cstddef>
#include <cstdint>

namespace Quorin {

bool LooksLikeLibArchive(const std::uint8_t* data, std::size_t size);

// Hands each regular file to the sink, in archive order, as a stream the library unpacks.
// An encrypted member, an unsupported method or damage is said to the sink. In a solid or
// compressed stream, where passing over a member costs its whole expansion, the walk ends
// at a member the sink passed over for a limit.
ArchiveWalk WalkLibArchive(ArchiveBytes& bytes, MemberSink& sink);

} // namespace Quorin
