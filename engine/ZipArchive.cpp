#include "ZipArchive.h"

#include "Inflater.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

namespace Quorin {

namespace {

constexpr std::uint32_t LocalSignature = 0x04034b50;
constexpr std::uint32_t CentralSignature = 0x02014b50;
constexpr std::uint32_t EndSignature = 0x06054b50;
constexpr std::uint32_t Zip64EndSignature = 0x06064b50;
constexpr std::uint32_t Zip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t DescriptorSignature = 0x08074b50;
constexpr std::size_t EndSize = 22;
constexpr std::size_t Zip64LocatorSize = 20;
constexpr std::size_t Zip64EndSize = 56;
constexpr std::size_t CentralSize = 46;
constexpr std::size_t LocalSize = 30;
constexpr std::uint32_t Escaped32 = UINT32_MAX; // the real value is in the zip64 field
constexpr std::uint64_t UnknownSize = UINT64_MAX;
constexpr std::size_t NotFound = SIZE_MAX;

std::uint16_t Read16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::uint32_t Read32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

std::uint64_t Read64(const std::uint8_t* p) {
    return std::uint64_t{Read32(p)} | std::uint64_t{Read32(p + 4)} << 32;
}

// The last end record whose comment fits in the object, or NotFound. The record's
// fourth byte (06) is searched for first: it is rarer than the others.
std::size_t FindEnd(const std::uint8_t* data, std::size_t size) {
    if (size < EndSize) {
        return NotFound;
    }
    std::size_t lowest = size > EndSize + 0xFFFF ? size - EndSize - 0xFFFF : 0;
    std::size_t found = NotFound;
    const std::uint8_t* p = data + lowest + 3;
    const std::uint8_t* last = data + (size - EndSize) + 3;
    while (p <= last) {
        p = static_cast<const std::uint8_t*>(
            std::memchr(p, 0x06, static_cast<std::size_t>(last - p) + 1));
        if (p == nullptr) {
            break;
        }
        std::size_t at = static_cast<std::size_t>(p - data) - 3;
        if (Read32(data + at) == EndSignature && at + EndSize + Read16(data + at + 20) <= size) {
            found = at;
        }
        ++p;
    }
    return found;
}

std::wstring MemberName(const std::uint8_t* name, std::size_t length, bool utf8) {
    if (length == 0) {
        return {};
    }
    UINT codePage = utf8 ? CP_UTF8 : 437;
    int n = ::MultiByteToWideChar(codePage, 0, reinterpret_cast<const char*>(name),
                                  static_cast<int>(length), nullptr, 0);
    if (n <= 0) {
        return std::wstring(name, name + length);
    }
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(codePage, 0, reinterpret_cast<const char*>(name),
                          static_cast<int>(length), wide.data(), n);
    return wide;
}

// The zip64 extended information of an extra field: each value is there only when its
// 32-bit field says so, in this order.
struct Sizes {
    std::uint64_t uncompressed;
    std::uint64_t compressed;
    std::uint64_t local;
};

void ReadZip64Extra(const std::uint8_t* extra, std::size_t length, Sizes& sizes) {
    std::size_t pos = 0;
    while (pos + 4 <= length) {
        std::uint16_t id = Read16(extra + pos);
        std::size_t blockSize = Read16(extra + pos + 2);
        if (pos + 4 + blockSize > length) {
            return;
        }
        if (id == 1) {
            const std::uint8_t* field = extra + pos + 4;
            std::size_t left = blockSize;
            for (std::uint64_t* value : {&sizes.uncompressed, &sizes.compressed, &sizes.local}) {
                if (*value != Escaped32) {
                    continue;
                }
                if (left < 8) {
                    return;
                }
                *value = Read64(field);
                field += 8;
                left -= 8;
            }
            return;
        }
        pos += 4 + blockSize;
    }
}

// A member as a header describes it.
struct RawMember {
    const std::uint8_t* name;
    std::size_t nameLength;
    std::uint16_t flags;
    std::uint16_t method;
    std::uint64_t start;      // first byte of its data
    std::uint64_t compressed; // UnknownSize when only the data itself tells
    std::uint64_t declared;   // inflated size the header states
};

// Where the central directory lies, and what to add to the offsets it states.
struct Directory {
    std::size_t start;
    std::size_t end;
    std::uint64_t shift;
};

class Walker {
public:
    Walker(const std::uint8_t* data, std::size_t size, const ArchiveLimits& limits,
           ArchiveBudget& budget, std::vector<std::uint8_t>& inflated,
           const std::function<bool()>& stopped,
           const std::function<bool(const ArchiveMember&)>& visit)
        : data_(data), size_(size), limits_(limits), budget_(budget), inflated_(inflated),
          stopped_(stopped), visit_(visit) {}

    // The directory that the end record at `end` describes, if it is usable.
    bool FindDirectory(std::size_t end, Directory& directory) const;
    ArchiveWalk Central(const Directory& directory);
    // Header by header from `start`, for archives without a usable directory.
    ArchiveWalk Local(std::size_t start);

private:
    enum class Step { Next, Passed, Stop };
    // Examines one member; `consumed` receives the compressed bytes it took up.
    Step Visit(const RawMember& member, std::uint64_t& consumed);
    Step Skip() {
        ++budget_.skipped;
        return Step::Passed;
    }
    bool IsLocalHeader(std::uint64_t at) const {
        return at <= size_ && size_ - at >= LocalSize && Read32(data_ + at) == LocalSignature;
    }

    const std::uint8_t* data_;
    std::size_t size_;
    const ArchiveLimits& limits_;
    ArchiveBudget& budget_;
    std::vector<std::uint8_t>& inflated_;
    const std::function<bool()>& stopped_;
    const std::function<bool(const ArchiveMember&)>& visit_;
    Inflater inflater_;
};

Walker::Step Walker::Visit(const RawMember& raw, std::uint64_t& consumed) {
    consumed = raw.compressed;
    bool folder = raw.nameLength > 0 &&
                  (raw.name[raw.nameLength - 1] == '/' || raw.name[raw.nameLength - 1] == '\\');
    bool encrypted = (raw.flags & 1) != 0;
    if (folder || encrypted || (raw.method != 0 && raw.method != 8) || raw.start > size_ ||
        (raw.method == 0 && raw.compressed == UnknownSize)) {
        return Step::Passed;
    }
    if (budget_.membersLeft == 0) {
        return Skip();
    }
    std::size_t available =
        static_cast<std::size_t>(std::min<std::uint64_t>(raw.compressed, size_ - raw.start));
    std::uint64_t cap = std::min(limits_.maxMemberSize, budget_.bytesLeft);
    ArchiveMember member{MemberName(raw.name, raw.nameLength, (raw.flags & 0x800) != 0),
                         data_ + raw.start, available};
    if (raw.method == 8) {
        if (raw.declared != UnknownSize && raw.declared > cap) {
            return Skip(); // said to be too large: not even inflated
        }
        std::size_t used = 0;
        std::size_t length = 0;
        Inflated outcome = inflater_.Inflate(data_ + raw.start, available, raw.declared, cap,
                                             limits_, inflated_, length, stopped_, used);
        if (raw.compressed == UnknownSize && outcome != Inflated::Stopped) {
            consumed = outcome == Inflated::Ok ? used : UnknownSize;
        }
        switch (outcome) {
        case Inflated::Ok:
            break;
        case Inflated::Broken:
            return Step::Passed;
        case Inflated::Limit:
            return Skip();
        case Inflated::Stopped:
            return Step::Stop;
        }
        member.data = inflated_.data();
        member.size = length;
    } else if (member.size > cap) {
        return Skip();
    }
    --budget_.membersLeft;
    budget_.bytesLeft -= member.size;
    return visit_(member) ? Step::Next : Step::Stop;
}

bool Walker::FindDirectory(std::size_t end, Directory& directory) const {
    std::uint64_t entriesEnd = end;
    std::uint64_t directorySize = Read32(data_ + end + 12);
    std::uint64_t directoryOffset = Read32(data_ + end + 16);
    // A zip64 end record lies in front of its locator, which lies in front of the end
    // record; the directory ends where the zip64 record starts.
    if (end >= Zip64LocatorSize + Zip64EndSize &&
        Read32(data_ + end - Zip64LocatorSize) == Zip64LocatorSignature) {
        std::size_t locator = end - Zip64LocatorSize;
        std::uint64_t stated = Read64(data_ + locator + 8);
        for (std::uint64_t at : {stated, std::uint64_t{locator - Zip64EndSize}}) {
            if (at + Zip64EndSize <= locator && Read32(data_ + at) == Zip64EndSignature &&
                at + 12 + Read64(data_ + at + 4) == locator) {
                directorySize = Read64(data_ + at + 40);
                directoryOffset = Read64(data_ + at + 48);
                entriesEnd = at;
                break;
            }
        }
    }
    directory.end = static_cast<std::size_t>(entriesEnd);
    // Offsets relative to the archive (data in front of it shifts them all), or adjusted
    // to the object (no shift): the first that shows a directory entry holds.
    if (directorySize <= entriesEnd && entriesEnd - directorySize >= directoryOffset) {
        std::uint64_t start = entriesEnd - directorySize;
        if (start + CentralSize <= entriesEnd && Read32(data_ + start) == CentralSignature) {
            directory.start = static_cast<std::size_t>(start);
            directory.shift = start - directoryOffset;
            return true;
        }
    }
    if (directoryOffset + CentralSize <= entriesEnd &&
        Read32(data_ + directoryOffset) == CentralSignature) {
        directory.start = static_cast<std::size_t>(directoryOffset);
        directory.shift = 0;
        return true;
    }
    return false;
}

ArchiveWalk Walker::Central(const Directory& directory) {
    std::size_t pos = directory.start;
    while (pos + CentralSize <= directory.end && Read32(data_ + pos) == CentralSignature) {
        if (stopped_()) {
            return ArchiveWalk::Ended;
        }
        const std::uint8_t* entry = data_ + pos;
        std::size_t nameLength = Read16(entry + 28);
        std::size_t extraLength = Read16(entry + 30);
        std::size_t next = pos + CentralSize + nameLength + extraLength + Read16(entry + 32);
        if (next > directory.end) {
            break;
        }
        pos = next;
        Sizes sizes{Read32(entry + 24), Read32(entry + 20), Read32(entry + 42)};
        if (sizes.uncompressed == Escaped32 || sizes.compressed == Escaped32 ||
            sizes.local == Escaped32) {
            ReadZip64Extra(entry + CentralSize + nameLength, extraLength, sizes);
        }
        if (sizes.compressed == Escaped32 || sizes.local >= size_) {
            continue; // an escaped size without its zip64 value
        }
        std::uint64_t local = sizes.local + directory.shift;
        if (!IsLocalHeader(local)) {
            local = sizes.local; // stated offsets already adjusted to the object
            if (!IsLocalHeader(local)) {
                continue;
            }
        }
        const std::uint8_t* header = data_ + local;
        RawMember member{entry + CentralSize,
                         nameLength,
                         Read16(entry + 8),
                         Read16(entry + 10),
                         local + LocalSize + Read16(header + 26) + Read16(header + 28),
                         sizes.compressed,
                         sizes.uncompressed == Escaped32 ? UnknownSize : sizes.uncompressed};
        std::uint64_t consumed = 0;
        if (Visit(member, consumed) == Step::Stop) {
            return ArchiveWalk::Ended;
        }
    }
    return ArchiveWalk::Done;
}

ArchiveWalk Walker::Local(std::size_t start) {
    std::uint64_t pos = start;
    while (IsLocalHeader(pos)) {
        if (stopped_()) {
            return ArchiveWalk::Ended;
        }
        const std::uint8_t* header = data_ + pos;
        std::uint16_t flags = Read16(header + 6);
        std::size_t nameLength = Read16(header + 26);
        std::size_t extraLength = Read16(header + 28);
        std::uint64_t dataStart = pos + LocalSize + nameLength + extraLength;
        if (dataStart > size_) {
            break;
        }
        bool described = (flags & 8) != 0; // sizes follow the data
        Sizes sizes{Read32(header + 22), Read32(header + 18), 0};
        if (sizes.uncompressed == Escaped32 || sizes.compressed == Escaped32) {
            ReadZip64Extra(header + LocalSize + nameLength, extraLength, sizes);
        }
        if (sizes.compressed == Escaped32) {
            described = true;
        }
        RawMember member{header + LocalSize,
                         nameLength,
                         flags,
                         Read16(header + 8),
                         dataStart,
                         described ? UnknownSize : sizes.compressed,
                         sizes.uncompressed == Escaped32 ? UnknownSize : sizes.uncompressed};
        std::uint64_t consumed = 0;
        if (Visit(member, consumed) == Step::Stop) {
            return ArchiveWalk::Ended;
        }
        if (consumed == UnknownSize) {
            break; // a member whose end cannot be found ends the walk
        }
        pos = dataStart + consumed;
        if (described) {
            pos += (pos + 4 <= size_ && Read32(data_ + pos) == DescriptorSignature) ? 16 : 12;
        }
    }
    return ArchiveWalk::Done;
}

// The first local header, for an archive whose directory cannot be used.
std::size_t FirstLocalHeader(const std::uint8_t* data, std::size_t size) {
    for (std::size_t at = 0; at + LocalSize <= size; ++at) {
        const void* p = std::memchr(data + at, 'P', size - LocalSize - at + 1);
        if (p == nullptr) {
            break;
        }
        at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(p) - data);
        if (Read32(data + at) == LocalSignature) {
            return at;
        }
    }
    return NotFound;
}

} // namespace

bool LooksLikeZip(const std::uint8_t* data, std::size_t size) {
    return (size >= 4 && (Read32(data) == LocalSignature || Read32(data) == EndSignature)) ||
           FindEnd(data, size) != NotFound;
}

ArchiveWalk WalkZip(const std::uint8_t* data, std::size_t size, const ArchiveLimits& limits,
                    ArchiveBudget& budget, std::vector<std::uint8_t>& inflated,
                    const std::function<bool()>& stopped,
                    const std::function<bool(const ArchiveMember&)>& visit) {
    Walker walker(data, size, limits, budget, inflated, stopped, visit);
    std::size_t end = FindEnd(data, size);
    Directory directory{};
    if (end != NotFound && walker.FindDirectory(end, directory)) {
        return walker.Central(directory);
    }
    std::size_t first = FirstLocalHeader(data, size);
    return first == NotFound ? ArchiveWalk::Done : walker.Local(first);
}

} // namespace Quorin
