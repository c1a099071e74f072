// Byte layout of a container file: a 148-byte header, then per object a 4144-byte
// record followed by the object's content XOR-ed with kContainerKey. Little-endian,
// text in UTF-16LE.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Quarantine {

// The one scrambling byte of every container ever written; changing it makes every
// stored container unreadable.
inline constexpr std::uint8_t kContainerKey = 0xA7;

inline constexpr char kHeaderMagic[7] = {'T', 'V', 'X', 'Q', 'U', 'A', 'R'};
inline constexpr std::uint8_t kContainerVersion = 1;
inline constexpr char kObjectMagic[7] = {'Q', 'U', 'A', 'R', 'O', 'B', 'J'};

inline constexpr std::size_t kThreatNameUnits = 64;     // at most 63 characters
inline constexpr std::size_t kOriginalPathUnits = 2048; // at most 2047 characters
inline constexpr std::uint64_t kMaxContentSize = 52'428'800;

inline constexpr std::uint8_t kFlagCurable = 1;
inline constexpr std::uint8_t kFlagVerdictOne = 2;
inline constexpr std::uint8_t kFlagHasFileInfo = 4;

#pragma pack(push, 1)

struct ContainerHeader {
    char Magic[7];
    std::uint8_t Version;
    char16_t ThreatName[kThreatNameUnits];
    std::int64_t CreationTime;
    std::int32_t Tag;
};

struct ObjectRecord {
    char Magic[7];
    std::uint8_t Flags;
    std::int32_t ObjectType;
    std::uint64_t Size;
    char16_t OriginalPath[kOriginalPathUnits];
    std::uint32_t FileAttributes;
    std::uint32_t FileCreationTime[2]; // FILETIME: low, high
    std::uint32_t FileLastAccessTime[2];
    std::uint32_t FileLastWriteTime[2];
};

#pragma pack(pop)

static_assert(sizeof(ContainerHeader) == 148);
static_assert(offsetof(ContainerHeader, Version) == 7);
static_assert(offsetof(ContainerHeader, ThreatName) == 8);
static_assert(offsetof(ContainerHeader, CreationTime) == 136);
static_assert(offsetof(ContainerHeader, Tag) == 144);

static_assert(sizeof(ObjectRecord) == 4144);
static_assert(offsetof(ObjectRecord, Flags) == 7);
static_assert(offsetof(ObjectRecord, ObjectType) == 8);
static_assert(offsetof(ObjectRecord, Size) == 12);
static_assert(offsetof(ObjectRecord, OriginalPath) == 20);
static_assert(offsetof(ObjectRecord, FileAttributes) == 4116);
static_assert(offsetof(ObjectRecord, FileCreationTime) == 4120);
static_assert(offsetof(ObjectRecord, FileLastAccessTime) == 4128);
static_assert(offsetof(ObjectRecord, FileLastWriteTime) == 4136);

// The part of the header in front of the threat name, written and checked first.
inline constexpr std::size_t kHeaderLeadSize = offsetof(ContainerHeader, ThreatName);

} // namespace Quarantine
