// The compression formats of the Windows setup tools, read through libmspack: cabinets
// (stored, MSZIP, Quantum and LZX folders), compiled HTML help (CHM, LZX), and the SZDD
// and KWAJ files of compress.exe, whose data is one member. The format is told by its
// magic bytes. Only this unit includes the library's headers.
#pragma once

#include "formats/Container.h"

#include <cstddef>
#include <cstdint>

namespace Quorin {

bool LooksLikeMsPack(const std::uint8_t* data, std::size_t size);

// Hands each file to the sink, in directory order, unpacked into the sink's buffer. A file
// the library cannot unpack (a damaged block, a file continued in another cabinet) is said
// to the sink as damaged, one over its room or the ratio limit as over a limit.
ArchiveWalk WalkMsPack(ArchiveBytes& bytes, MemberSink& sink);

} // namespace Quorin
