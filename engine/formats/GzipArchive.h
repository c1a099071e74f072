// A gzip file as an archive of one member: its members' inflated data, concatenated,
// named by the stored file name when there is one.
#pragma once

#include "formats/Container.h"

#include <cstddef>
#include <cstdint>

namespace Quorin {

bool LooksLikeGzip(const std::uint8_t* data, std::size_t size);

// Hands the inflated data to the sink as one member (what could be inflated of a damaged
// or truncated file).
ArchiveWalk WalkGzip(ArchiveBytes& bytes, MemberSink& sink);

} // namespace Quorin
