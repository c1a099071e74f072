// Installation packages of the phone system's release 9: a file header of four UIDs (the
// first 0x10201A7A), then one SISContents field. Every part of the package is a field of
// a type word, a length (31 bits, or 63 bits across two words when the top bit is set),
// the value and padding to four bytes; an array states its elements' type once and leaves
// it out of each element. The contents hold the controller (the package's metadata, in a
// SISCompressed field: stored or deflated) and SISData: data units, each an array of file
// data, each a SISCompressed field of one file's bytes. The controller's install blocks
// describe the files (target path, length, the file's index in its data unit) and embed
// the controllers of packages inside, each naming its data unit by its data index added
// to that of the controller that embeds it.
//
// Every file's data in every data unit is an inner object, named by the target path of
// the file description that points at it (drive left out), else `file<N>` by its place
// in the package; the controller is read only for those names.
#pragma once

#include "formats/Container.h"

#include <cstddef>
#include <cstdint>

namespace Quorin {

bool LooksLikeSisx(const std::uint8_t* data, std::size_t size);

ArchiveWalk WalkSisx(ArchiveBytes& bytes, MemberSink& sink);

} // namespace Quorin
