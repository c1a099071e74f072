// RTF documents: every embedded object (the hexadecimal data of "\objdata") is an inner
// object. Its OLE1 wrapper is taken off: a package's file becomes an object named by the
// file's name, any other object's native data (often a compound file) "object<N>".
#pragma once

#include "formats/Container.h"

#include <cstddef>
#include <cstdint>

namespace Quorin {

// "{\rt" at the start (what word processors accept as RTF).
bool LooksLikeRtf(const std::uint8_t* data, std::size_t size);

ArchiveWalk WalkRtf(ArchiveBytes& bytes, MemberSink& sink);

} // namespace Quorin
