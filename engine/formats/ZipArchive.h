// Walks the members of a ZIP archive held in memory (stored and deflated members)
// within limits against decompression bombs. The archive may start anywhere in the
// object (a self-extractor's program in front of it): it is found by its end records,
// zip64 ones included, with offsets relative to the archive or to the object. Without
// a usable central directory, the local headers are walked one after the other.
#pragma once

#include "formats/Archive.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace Quorin {

// Starts with a local header or an end record, or ends with an end record.
bool LooksLikeZip(const std::uint8_t* data, std::size_t size);

// Calls visit for each member in central directory order; visit returns false to end
// the walk. `inflated` receives deflated members' bytes and is reused. `stopped` is
// polled between members and while a member inflates.
ArchiveWalk WalkZip(ArchiveBytes& bytes, const ArchiveLimits& limits, ArchiveBudget& budget,
                    std::vector<std::uint8_t>& inflated, const std::function<bool()>& stopped,
                    const std::function<bool(const ArchiveMember&)>& visit);
// The same over an archive held in memory.
ArchiveWalk WalkZip(const std::uint8_t* data, std::size_t size, const ArchiveLimits& limits,
                    ArchiveBudget& budget, std::vector<std::uint8_t>& inflated,
                    const std::function<bool()>& stopped,
                    const std::function<bool(const ArchiveMember&)>& visit);

} // namespace Quorin
