// What the container readers and the object walker share: the limits against
// decompression bombs, the budget one scan may still spend, how a walk ended, and the
// bytes of a container.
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
    std::uint32_t skipped = 0; // things passed over: a limit, encryption, a method, damage
    explicit ArchiveBudget(const ArchiveLimits& limits)
        : bytesLeft(limits.maxTotalSize), membersLeft(limits.maxMembers) {}
};

enum class ArchiveWalk {
    Done,  // every member was visited, or skipped and said so
    Ended, // the visitor or the stop check ended the walk
};

} // namespace Quorin

namespace Quorin {

// The bytes of an archive: held in memory, or read from its file as the walk needs them.
class ArchiveBytes {
public:
    virtual ~ArchiveBytes() = default;
    virtual std::uint64_t Size() const = 0;
    // `count` bytes at `offset`, valid until the next call; null when not all of them
    // can be had (past the end, or a read failed).
    virtual const std::uint8_t* At(std::uint64_t offset, std::size_t count) = 0;
    // The whole archive when it is in memory (stays valid), null otherwise.
    virtual const std::uint8_t* Whole() const { return nullptr; }
};

// All of a container's bytes in memory (those of an object held whole, or read whole from
// its file), with their count in `size`; null when they cannot be had.
inline const std::uint8_t* AllBytes(ArchiveBytes& bytes, std::size_t& size) {
    size = static_cast<std::size_t>(bytes.Size());
    return bytes.Whole() ? bytes.Whole() : bytes.At(0, size);
}

class MemoryBytes final : public ArchiveBytes {
public:
    MemoryBytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint64_t Size() const override { return size_; }
    const std::uint8_t* At(std::uint64_t offset, std::size_t count) override {
        return offset <= size_ && size_ - offset >= count ? data_ + offset : nullptr;
    }
    const std::uint8_t* Whole() const override { return data_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

} // namespace Quorin
