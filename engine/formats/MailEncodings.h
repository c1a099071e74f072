// Two containers that travel in mail: TNEF (the "winmail.dat" of one mail program), whose
// attachments are inner objects named by their titles, and BinHex 4.0, whose data fork is an
// inner object named by its file name (the resource fork "<name>.rsrc").
#pragma once

#include "formats/Container.h"

#include <cstddef>
#include <cstdint>

namespace Quorin {

// The TNEF signature 78 9F 3E 22 at the start.
bool LooksLikeTnef(const std::uint8_t* data, std::size_t size);
ArchiveWalk WalkTnef(ArchiveBytes& bytes, MemberSink& sink);

// "(This file must be converted with BinHex" within the first kilobyte.
bool LooksLikeBinHex(const std::uint8_t* data, std::size_t size);
ArchiveWalk WalkBinHex(ArchiveBytes& bytes, MemberSink& sink);

} // namespace Quorin
