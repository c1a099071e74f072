// What a container's own records state of one of its entries (its name, sizes, whether
// it is encrypted, where it stands), told by the reader before the entry's data is read or
// passed over. Signatures of container metadata are matched on it: an entry that cannot
// be read (encrypted, say) can still be known by what its records state.
#pragma once

#include <cstdint>
#include <string_view>

namespace Quorin {

// The kind of container an entry belongs to, as its reader tells it.
enum class ContainerKind : std::uint8_t {
    Zip,
    Rar,
    SevenZip,
    Cabinet,
    Arj,
    PosixTar, // ustar, pax and GNU tar
    CpioOld,  // binary headers, either byte order
    CpioOdc,
    CpioNewc,
    CpioCrc,
    Iso9660,
    Lha,
    Mail,  // attachments with a stated name
    Other, // read, but with no metadata signatures of its own kind
};

// What an entry is.
enum class EntryKind : std::uint8_t { File, Folder, Link, Other };

struct MemberInfo {
    static constexpr std::uint64_t Unknown = UINT64_MAX;
    ContainerKind container = ContainerKind::Other;
    EntryKind entry = EntryKind::File;
    // 1 for the first entry the container's records list, counting every entry (folders,
    // links and whatever the reader passes over too).
    std::uint32_t index = 0;
    // Its path inside the container as the reader names it ('/' between folders).
    std::wstring_view name;
    // The same name as the container stores it (bytes of its own code page), where the
    // reader has it: names are matched as stored.
    std::string_view storedName;
    std::uint64_t packedSize = Unknown; // the bytes its data takes up in the container
    std::uint64_t size = Unknown;       // its own size, unpacked
    bool encrypted = false;
    std::uint64_t offset = Unknown; // where its records start in the container
};

} // namespace Quorin
