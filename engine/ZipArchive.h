// Walks the members of a ZIP archive held in memory (stored and deflated members,
// found through the central directory) within limits against decompression bombs.
#pragma once

#include "Archive.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace Quorin {

bool LooksLikeZip(const std::uint8_t* data, std::size_t size);

// Calls visit for each member in central directory order; visit returns false to end
// the walk. `inflated` receives deflated members' bytes and is reused. `stopped` is
// polled while a member inflates.
ArchiveWalk WalkZip(const std::uint8_t* data, std::size_t size, const ArchiveLimits& limits,
                    ArchiveBudget& budget, std::vector<std::uint8_t>& inflated,
                    const std::function<bool()>& stopped,
                    const std::function<bool(const ArchiveMember&)>& visit);

} // namespace Quorin
