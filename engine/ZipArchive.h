// Walks the members of a ZIP archive held in memory (stored and deflated members,
// found through the central directory) within limits against decompression bombs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Quorin {

struct ZipLimits {
    std::uint64_t maxMemberSize = 64u << 20; // inflated bytes of one member
    std::uint64_t maxTotalSize = 256u << 20; // inflated bytes of all members of one scan
    std::uint64_t maxRatio = 250;            // inflated to compressed, once past ratioFloor
    std::uint64_t ratioFloor = 1u << 20;
    std::uint32_t maxMembers = 10000; // members of one scan
};

// What one top-level scan may still spend; shared by nested archives.
struct ZipBudget {
    std::uint64_t bytesLeft = 0;
    std::uint32_t membersLeft = 0;
    explicit ZipBudget(const ZipLimits& limits)
        : bytesLeft(limits.maxTotalSize), membersLeft(limits.maxMembers) {}
};

enum class ZipWalk {
    Done,  // every member was visited (unreadable members are passed over)
    Ended, // the visitor or the stop check ended the walk
    Limit, // a limit ended the walk
};

struct ZipMember {
    std::wstring name;
    const std::uint8_t* data;
    std::size_t size;
};

bool LooksLikeZip(const std::uint8_t* data, std::size_t size);

// Calls visit for each member in central directory order; visit returns false to end
// the walk. `inflated` receives deflated members' bytes and is reused. `stopped` is
// polled while a member inflates.
ZipWalk WalkZip(const std::uint8_t* data, std::size_t size, const ZipLimits& limits,
                ZipBudget& budget, std::vector<std::uint8_t>& inflated,
                const std::function<bool()>& stopped,
                const std::function<bool(const ZipMember&)>& visit);

} // namespace Quorin
