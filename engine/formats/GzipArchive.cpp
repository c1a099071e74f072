#include "formats/GzipArchive.h"

#include "common/ByteReader.h"
#include "formats/Inflater.h"

#include <windows.h>

#include <algorithm>

namespace Quorin {

namespace {

constexpr std::size_t HeaderSize = 10;
constexpr std::size_t TrailerSize = 8;
constexpr std::uint8_t HeaderCrc = 2;
constexpr std::uint8_t Extra = 4;
constexpr std::uint8_t FileName = 8;
constexpr std::uint8_t Comment = 16;
constexpr std::uint8_t Reserved = 0xE0;

bool IsMemberStart(const std::uint8_t* data, std::size_t size, std::size_t pos) {
    return pos + HeaderSize + TrailerSize <= size && data[pos] == 0x1f && data[pos + 1] == 0x8b &&
           data[pos + 2] == 8 && (data[pos + 3] & Reserved) == 0;
}

// Skips a NUL-terminated field; size when it runs off the end.
std::size_t SkipString(const std::uint8_t* data, std::size_t size, std::size_t pos) {
    while (pos < size && data[pos] != 0) {
        ++pos;
    }
    return pos < size ? pos + 1 : size + 1;
}

// The stored name without any folder part (ISO 8859-1).
std::wstring StoredName(const std::uint8_t* name, std::size_t length) {
    std::wstring wide(name, name + length);
    std::size_t slash = wide.find_last_of(L"/\\");
    return slash == std::wstring::npos ? wide : wide.substr(slash + 1);
}

} // namespace

bool LooksLikeGzip(const std::uint8_t* data, std::size_t size) {
    return IsMemberStart(data, size, 0);
}

ArchiveWalk WalkGzip(ArchiveBytes& bytes, MemberSink& sink) {
    std::size_t size = 0;
    const std::uint8_t* data = AllBytes(bytes, size);
    if (data == nullptr) {
        sink.Skip(Skipped::Damaged);
        return ArchiveWalk::Done;
    }
    Inflater inflater;
    const std::function<bool()> stopped = [&sink] { return sink.Stopped(); };
    std::vector<std::uint8_t>& inflated = sink.Buffer();
    const std::uint64_t cap = sink.Room();
    std::size_t length = 0;
    std::wstring name;
    bool first = true;
    bool damaged = false;
    std::size_t pos = 0;
    while (IsMemberStart(data, size, pos)) {
        if (stopped()) {
            return ArchiveWalk::Ended;
        }
        std::uint8_t flags = data[pos + 3];
        std::size_t p = pos + HeaderSize;
        if (flags & Extra) {
            p = p + 2 <= size ? p + 2 + ReadLe16(data + p) : size + 1;
        }
        if ((flags & FileName) && p <= size) {
            std::size_t end = SkipString(data, size, p);
            if (first && end <= size) {
                name = StoredName(data + p, end - p - 1);
            }
            p = end;
        }
        if ((flags & Comment) && p <= size) {
            p = SkipString(data, size, p);
        }
        if (flags & HeaderCrc) {
            p += 2;
        }
        if (p >= size) {
            damaged = first;
            break;
        }
        std::size_t used = 0;
        Inflated outcome = inflater.Inflate(bytes, p, size - p, 0, cap - length, sink.Limits(),
                                            inflated, length, stopped, used);
        if (outcome == Inflated::Stopped) {
            return ArchiveWalk::Ended;
        }
        first = false;
        if (outcome == Inflated::Limit) {
            sink.Skip(Skipped::Limit); // the data is larger than a member may be
            return ArchiveWalk::Done;
        }
        if (outcome == Inflated::Broken) {
            damaged = true;
            break;
        }
        pos = p + used + TrailerSize;
    }
    if (damaged) {
        sink.Skip(Skipped::Damaged); // what inflated before the damage is examined below
    }
    if (first) {
        return ArchiveWalk::Done;
    }
    return sink.Member(name, inflated.data(), length) ? ArchiveWalk::Done : ArchiveWalk::Ended;
}

} // namespace Quorin
