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
constexpr std::size_t EndSize = 22;
constexpr std::size_t CentralSize = 46;
constexpr std::size_t LocalSize = 30;

std::uint32_t Read32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

std::uint16_t Read16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// Last end-of-central-directory record, or size when there is none.
std::size_t FindEnd(const std::uint8_t* data, std::size_t size) {
    if (size < EndSize) {
        return size;
    }
    std::size_t lowest = size > EndSize + 0xFFFF ? size - EndSize - 0xFFFF : 0;
    for (std::size_t p = size - EndSize + 1; p-- > lowest;) {
        if (Read32(data + p) == EndSignature) {
            return p;
        }
    }
    return size;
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

// A member as a header describes it.
struct RawMember {
    const std::uint8_t* name;
    std::size_t nameLength;
    std::uint16_t flags;
    std::uint16_t method;
    std::uint64_t start;      // first byte of its data
    std::uint64_t compressed; // UnknownSize when only the data itself tells
    std::uint32_t declared;
};

constexpr std::uint64_t UnknownSize = UINT64_MAX;

class Walker {
public:
    Walker(const std::uint8_t* data, std::size_t size, const ArchiveLimits& limits,
           ArchiveBudget& budget, std::vector<std::uint8_t>& inflated,
           const std::function<bool()>& stopped,
           const std::function<bool(const ArchiveMember&)>& visit)
        : data_(data), size_(size), limits_(limits), budget_(budget), inflated_(inflated),
          stopped_(stopped), visit_(visit) {}

    // Through the central directory that ends at `end`.
    ArchiveWalk Central(std::size_t end);
    // Header by header from the start, for archives without a usable directory.
    ArchiveWalk Local();

private:
    enum class Step { Next, Skipped, Stop };
    // Examines one member; `consumed` receives the compressed bytes it took up.
    Step Visit(const RawMember& member, std::uint64_t& consumed);

    const std::uint8_t* data_;
    std::size_t size_;
    const ArchiveLimits& limits_;
    ArchiveBudget& budget_;
    std::vector<std::uint8_t>& inflated_;
    const std::function<bool()>& stopped_;
    const std::function<bool(const ArchiveMember&)>& visit_;
    ArchiveWalk result_ = ArchiveWalk::Done;
};

Walker::Step Walker::Visit(const RawMember& raw, std::uint64_t& consumed) {
    consumed = raw.compressed;
    bool folder = raw.nameLength > 0 &&
                  (raw.name[raw.nameLength - 1] == '/' || raw.name[raw.nameLength - 1] == '\\');
    bool encrypted = (raw.flags & 1) != 0;
    if (folder || encrypted || (raw.method != 0 && raw.method != 8) || raw.start > size_ ||
        (raw.method == 0 && raw.compressed == UnknownSize)) {
        return Step::Skipped;
    }
    if (budget_.membersLeft == 0) {
        result_ = ArchiveWalk::Limit;
        return Step::Stop;
    }
    --budget_.membersLeft;
    std::size_t available =
        static_cast<std::size_t>(std::min<std::uint64_t>(raw.compressed, size_ - raw.start));
    ArchiveMember member{MemberName(raw.name, raw.nameLength, (raw.flags & 0x800) != 0),
                         data_ + raw.start, available};
    if (raw.method == 8) {
        std::size_t used = 0;
        inflated_.clear();
        switch (Inflate(data_ + raw.start, available, raw.declared, limits_, budget_, inflated_,
                        stopped_, used)) {
        case Inflated::Ok:
            break;
        case Inflated::Broken:
            return Step::Skipped;
        case Inflated::Limit:
            result_ = ArchiveWalk::Limit;
            return Step::Stop;
        case Inflated::Stopped:
            result_ = ArchiveWalk::Ended;
            return Step::Stop;
        }
        if (raw.compressed == UnknownSize) {
            consumed = used;
        }
        member.data = inflated_.data();
        member.size = inflated_.size();
    } else if (member.size > limits_.maxMemberSize) {
        result_ = ArchiveWalk::Limit;
        return Step::Stop;
    }
    if (member.size > budget_.bytesLeft) {
        result_ = ArchiveWalk::Limit;
        return Step::Stop;
    }
    budget_.bytesLeft -= member.size;
    if (!visit_(member)) {
        result_ = ArchiveWalk::Ended;
        return Step::Stop;
    }
    return Step::Next;
}

ArchiveWalk Walker::Central(std::size_t end) {
    std::uint64_t directorySize = Read32(data_ + end + 12);
    std::uint64_t directoryOffset = Read32(data_ + end + 16);
    // Data in front of the archive (a self-extractor stub) shifts every offset.
    std::uint64_t shift = end - (directoryOffset + directorySize);
    std::size_t pos = static_cast<std::size_t>(directoryOffset + shift);
    while (pos + CentralSize <= end && Read32(data_ + pos) == CentralSignature) {
        const std::uint8_t* entry = data_ + pos;
        std::size_t nameLength = Read16(entry + 28);
        std::size_t next = pos + CentralSize + nameLength + Read16(entry + 30) + Read16(entry + 32);
        std::uint64_t local = std::uint64_t{Read32(entry + 42)} + shift;
        if (next > end) {
            break;
        }
        pos = next;
        std::uint32_t compressed = Read32(entry + 20);
        if (compressed == UINT32_MAX || local + LocalSize > size_ ||
            Read32(data_ + local) != LocalSignature) {
            continue;
        }
        RawMember member{entry + CentralSize,
                         nameLength,
                         Read16(entry + 8),
                         Read16(entry + 10),
                         local + LocalSize + Read16(data_ + local + 26) +
                             Read16(data_ + local + 28),
                         compressed,
                         Read32(entry + 24)};
        std::uint64_t consumed = 0;
        if (Visit(member, consumed) == Step::Stop) {
            return result_;
        }
    }
    return ArchiveWalk::Done;
}

ArchiveWalk Walker::Local() {
    constexpr std::uint32_t DescriptorSignature = 0x08074b50;
    std::uint64_t pos = 0;
    while (pos + LocalSize <= size_ && Read32(data_ + pos) == LocalSignature) {
        const std::uint8_t* header = data_ + pos;
        std::uint16_t flags = Read16(header + 6);
        std::size_t nameLength = Read16(header + 26);
        std::uint64_t start = pos + LocalSize + nameLength + Read16(header + 28);
        if (start > size_) {
            break;
        }
        bool described = (flags & 8) != 0; // sizes follow the data
        RawMember member{
            header + LocalSize, nameLength, flags,
            Read16(header + 8), start,      described ? UnknownSize : Read32(header + 18),
            Read32(header + 22)};
        std::uint64_t consumed = 0;
        Step step = Visit(member, consumed);
        if (step == Step::Stop) {
            return result_;
        }
        if (consumed == UnknownSize) {
            break; // a member whose end cannot be found ends the walk
        }
        pos = start + consumed;
        if (described) {
            pos += (pos + 4 <= size_ && Read32(data_ + pos) == DescriptorSignature) ? 16 : 12;
        }
    }
    return ArchiveWalk::Done;
}

} // namespace

bool LooksLikeZip(const std::uint8_t* data, std::size_t size) {
    return size >= 4 && (Read32(data) == LocalSignature || Read32(data) == EndSignature);
}

ArchiveWalk WalkZip(const std::uint8_t* data, std::size_t size, const ArchiveLimits& limits,
                    ArchiveBudget& budget, std::vector<std::uint8_t>& inflated,
                    const std::function<bool()>& stopped,
                    const std::function<bool(const ArchiveMember&)>& visit) {
    Walker walker(data, size, limits, budget, inflated, stopped, visit);
    std::size_t end = FindEnd(data, size);
    if (end != size && std::uint64_t{Read32(data + end + 16)} + Read32(data + end + 12) <= end) {
        return walker.Central(end);
    }
    return walker.Local();
}

} // namespace Quorin
