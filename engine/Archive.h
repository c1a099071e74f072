// What the archive walkers share: the limits against decompression bombs, the budget
// one scan may still spend, how a walk ended and the member handed to the visitor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Quorin {

struct ArchiveLimits {
    std::uint64_t maxMemberSize = 64u << 20; // inflated bytes of one member
    std::uint64_t maxTotalSize = 256u << 20; // inflated bytes of all members of one scan
    std::uint64_t maxRatio = 250;            // inflated to compressed, once past ratioFloor
    std::uint64_t ratioFloor = 1u << 20;
    std::uint32_t maxMembers = 10000; // members of one scan
};

// What one top-level scan may still spend; shared by nested archives. A member that
// would go past a limit is skipped (and counted), and the walk goes on to the next.
struct ArchiveBudget {
    std::uint64_t bytesLeft = 0;
    std::uint32_t membersLeft = 0;
    std::uint32_t skipped = 0; // members passed over for a limit
    explicit ArchiveBudget(const ArchiveLimits& limits)
        : bytesLeft(limits.maxTotalSize), membersLeft(limits.maxMembers) {}
};

enum class ArchiveWalk {
    Done,  // every member was visited, skipped for a limit, or passed over as unreadable
    Ended, // the visitor or the stop check ended the walk
};

struct ArchiveMember {
    std::wstring name;
    const std::uint8_t* data;
    std::size_t size;
};

} // namespace Quorin
