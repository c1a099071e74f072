// A gzip file as an archive of one member: its members' inflated data, concatenated,
// named by the stored file name when there is one.
#pragma once

#include "formats/Archive.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace Quorin {

bool LooksLikeGzip(const std::uint8_t* data, std::size_t size);

// Calls visit once with the inflated data (what could be inflated of a damaged or
// truncated file); `inflated` holds it and is reused.
ArchiveWalk WalkGzip(const std::uint8_t* data, std::size_t size, const ArchiveLimits& limits,
                     ArchiveBudget& budget, std::vector<std::uint8_t>& inflated,
                     const std::function<bool()>& stopped,
                     const std::function<bool(const ArchiveMember&)>& visit);
// The same over an archive's bytes, read whole.
ArchiveWalk WalkGzip(ArchiveBytes& bytes, const ArchiveLimits& limits, ArchiveBudget& budget,
                     std::vector<std::uint8_t>& inflated, const std::function<bool()>& stopped,
                     const std::function<bool(const ArchiveMember&)>& visit);

} // namespace Quorin
