#include "formats/ZipArchive.h"

#include "common/ByteReader.h"
#include "common/ByteSearch.h"
#include "formats/Inflater.h"
#include "formats/ZipEndSearch.h"
#include "formats/ZipMethods.h"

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

// How much of an object's end can hold its end records.
constexpr std::size_t TailSize = EndSize + 0xFFFF;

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
        std::uint16_t id = ReadLe16(extra + pos);
        std::size_t blockSize = ReadLe16(extra + pos + 2);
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
                *value = ReadLe64(field);
                field += 8;
                left -= 8;
            }
            return;
        }
        pos += 4 + blockSize;
    }
}

// A member as its local header describes it, with what its directory entry adds.
struct RawMember {
    std::wstring name;
    std::string_view storedName; // its bytes in the local header (valid until the next is read)
    std::uint16_t flags;         // the local header's
    std::uint16_t method;        // the local header's
    std::uint64_t start;         // first byte of its data
    std::uint64_t compressed;    // UnknownSize when only the data itself tells
    std::uint64_t other;         // the directory's compressed size where it differs, or UnknownSize
    std::uint64_t declared;      // inflated size stated, or UnknownSize
};

// Where the central directory lies, what to add to the offsets it states, and how many
// entries the end record says it holds.
struct Directory {
    std::uint64_t start;
    std::uint64_t end;
    std::uint64_t shift;
    std::uint64_t entries;
};

// Where a member read already ends (UnknownSize when its end was not found).
struct ReadSpan {
    std::uint64_t header;
    std::uint64_t end;
};

class Walker {
public:
    Walker(ArchiveBytes& bytes, MemberSink& sink)
        : bytes_(bytes), size_(bytes.Size()), sink_(sink),
          stopped_([this] { return sink_.Stopped(); }) {}

    // The directory that the end record at `end` describes, if it is usable.
    bool FindDirectory(std::uint64_t end, Directory& directory);
    // Entry by entry, each member read from its local header. Entries that cannot be
    // followed (damaged, pointing nowhere, fewer than the end record states) make the
    // local headers walked too, for the members not read yet.
    ArchiveWalk Central(const Directory& directory);
    // Header by header from `start`, for archives without a usable directory; members in
    // `read` are stepped over; `found` counts the others.
    ArchiveWalk Local(std::uint64_t start, const std::vector<ReadSpan>& read = {},
                      std::uint64_t* found = nullptr);
    // The first `signature` at or after `from` (and before `limit`), or NotFound.
    std::uint64_t NextSignature(std::uint64_t from, std::uint32_t signature,
                                std::uint64_t limit = UnknownSize);

private:
    enum class Step { Next, Passed, Stop };
    // Examines one member; `consumed` receives the compressed bytes it took up
    // (UnknownSize when its end was not found).
    Step Visit(const RawMember& member, std::uint64_t& consumed);
    // The member whose local header is at `at`; false when there is none.
    bool ReadLocal(std::uint64_t at, RawMember& member);
    // The size of stored data followed by a data descriptor with its signature, found by
    // the descriptor that states it; UnknownSize when there is none.
    std::uint64_t DescribedSize(std::uint64_t start);
    // Examines stored data of `length` bytes at `start`.
    Step VisitStored(const std::wstring& name, std::uint64_t start, std::uint64_t length);
    Step Skip(Skipped why) {
        sink_.Skip(why);
        return Step::Passed;
    }
    // Tells the sink what an entry's records state; false when the walk is to end.
    bool Describe(std::uint32_t index, const std::wstring& name, std::string_view stored,
                  std::uint16_t flags, std::uint64_t packed, std::uint64_t size,
                  std::uint64_t offset) {
        MemberInfo entry;
        entry.container = ContainerKind::Zip;
        entry.entry = !name.empty() && (name.back() == L'/' || name.back() == L'\\')
                          ? EntryKind::Folder
                          : EntryKind::File;
        entry.index = index;
        entry.name = name;
        entry.storedName = stored;
        entry.packedSize = packed == Escaped32 ? MemberInfo::Unknown : packed;
        entry.size = size == Escaped32 ? MemberInfo::Unknown : size;
        entry.encrypted = (flags & 1) != 0;
        entry.offset = offset;
        return sink_.Describe(entry);
    }
    // Copies `count` bytes at `offset`; false when they cannot be had.
    bool Copy(std::uint64_t offset, void* out, std::size_t count) {
        const std::uint8_t* p = bytes_.At(offset, count);
        if (p != nullptr) {
            std::memcpy(out, p, count);
        }
        return p != nullptr;
    }
    std::uint32_t Signature(std::uint64_t at) {
        std::uint8_t raw[4];
        return Copy(at, raw, 4) ? ReadLe32(raw) : 0;
    }
    bool IsLocalHeader(std::uint64_t at) {
        return at <= size_ && size_ - at >= LocalSize && Signature(at) == LocalSignature;
    }

    ArchiveBytes& bytes_;
    std::uint64_t size_;
    MemberSink& sink_;
    std::function<bool()> stopped_;
    Inflater inflater_;
    std::vector<std::uint8_t> directory_; // a file's central directory, read once
    std::vector<std::uint8_t> names_;     // the name and extra field of a local header
};

Walker::Step Walker::VisitStored(const std::wstring& name, std::uint64_t start,
                                 std::uint64_t length) {
    if (length > sink_.Room()) {
        return Skip(Skipped::Limit);
    }
    const std::uint8_t* data = bytes_.At(start, static_cast<std::size_t>(length));
    if (data == nullptr) {
        return Skip(Skipped::Damaged);
    }
    return sink_.Member(name, data, static_cast<std::size_t>(length)) ? Step::Next : Step::Stop;
}

Walker::Step Walker::Visit(const RawMember& raw, std::uint64_t& consumed) {
    consumed = raw.compressed;
    // A folder holds nothing, unless its headers say it does.
    bool folder = !raw.name.empty() && (raw.name.back() == L'/' || raw.name.back() == L'\\');
    if (folder && raw.compressed == 0 && (raw.other == UnknownSize || raw.other == 0)) {
        return Step::Passed;
    }
    if ((raw.flags & 1) != 0) {
        return Skip(Skipped::Encrypted);
    }
    if (raw.method != 0 && raw.method != 8 && !IsStreamedZipMethod(raw.method)) {
        return Skip(Skipped::Unsupported);
    }
    if (raw.start > size_) {
        return Skip(Skipped::Damaged);
    }
    const std::uint64_t left = size_ - raw.start;
    if (raw.method == 0) {
        // Stored: the local header's size, else the directory's, else the descriptor's.
        std::uint64_t length = raw.compressed;
        if (length == UnknownSize || length > left) {
            length = raw.other != UnknownSize && raw.other <= left ? raw.other
                                                                   : DescribedSize(raw.start);
        }
        consumed = length;
        if (length == UnknownSize) {
            return Skip(Skipped::Damaged);
        }
        Step step = VisitStored(raw.name, raw.start, length);
        // Where the directory states another size that fits, that reading of the data is
        // what another program extracts: it is examined too.
        if (step == Step::Next && raw.other != UnknownSize && raw.other != length &&
            raw.other <= left) {
            step = VisitStored(raw.name, raw.start, raw.other);
        }
        return step;
    }
    // Deflated: the stream ends itself, whatever sizes the headers state.
    std::uint64_t cap = sink_.Room();
    if (cap == 0 || (raw.declared != UnknownSize && raw.declared > cap)) {
        return Skip(Skipped::Limit); // said to be too large: not even inflated
    }
    if (raw.method != 8) {
        // implode, Deflate64, bzip2, LZMA, zstd, xz: unpacked as the walker reads.
        const std::uint64_t stated = raw.compressed != UnknownSize ? raw.compressed : raw.other;
        const std::size_t available =
            static_cast<std::size_t>(std::min<std::uint64_t>(stated, left));
        std::unique_ptr<ObjectStream> stream =
            OpenZipMethod(bytes_, raw.start, available, raw.method,
                          raw.declared == UnknownSize ? ObjectStream::UnknownSize : raw.declared,
                          raw.flags, stopped_);
        consumed = stated; // where the data ends is not known without it: the walk ends there
        return sink_.Member(raw.name, *stream) ? Step::Next : Step::Stop;
    }
    // What to make room for first: the stated size, unless the stated compressed size
    // makes it implausible.
    std::uint64_t packed = raw.compressed != UnknownSize ? raw.compressed
                           : raw.other != UnknownSize    ? raw.other
                                                         : left;
    std::uint64_t hint = std::min(raw.declared, std::max<std::uint64_t>(packed, 1u << 16) * 16);
    std::vector<std::uint8_t>& inflated = sink_.Buffer();
    std::size_t used = 0;
    std::size_t length = 0;
    // The input is read up to the larger stated size first (a file's data is read as far
    // as the walk asks); a stream that has not ended there goes on to the end of the file.
    std::uint64_t stated = std::max(raw.compressed != UnknownSize ? raw.compressed : 0,
                                    raw.other != UnknownSize ? raw.other : 0);
    std::uint64_t bound = stated == 0 ? left : std::min(stated, left);
    Inflated outcome = inflater_.Inflate(bytes_, raw.start, static_cast<std::size_t>(bound), hint,
                                         cap, sink_.Limits(), inflated, length, stopped_, used);
    if (outcome == Inflated::Broken && used >= bound && bound < left) {
        length = 0;
        outcome = inflater_.Inflate(bytes_, raw.start, static_cast<std::size_t>(left), hint, cap,
                                    sink_.Limits(), inflated, length, stopped_, used);
    }
    if (outcome == Inflated::Ok) {
        consumed = used;
    } else if (outcome == Inflated::Broken) {
        consumed = UnknownSize;
    }
    switch (outcome) {
    case Inflated::Ok:
        break;
    case Inflated::Broken:
        // What inflated before the damage is examined all the same.
        if (length > 0 && !sink_.Member(raw.name, inflated.data(), length)) {
            return Step::Stop;
        }
        return Skip(Skipped::Damaged);
    case Inflated::Limit:
        return Skip(Skipped::Limit);
    case Inflated::Stopped:
        return Step::Stop;
    }
    return sink_.Member(raw.name, inflated.data(), length) ? Step::Next : Step::Stop;
}

bool Walker::ReadLocal(std::uint64_t at, RawMember& member) {
    std::uint8_t header[LocalSize];
    if (!IsLocalHeader(at) || !Copy(at, header, LocalSize)) {
        return false;
    }
    std::uint16_t flags = ReadLe16(header + 6);
    std::size_t nameLength = ReadLe16(header + 26);
    std::size_t extraLength = ReadLe16(header + 28);
    std::uint64_t dataStart = at + LocalSize + nameLength + extraLength;
    names_.resize(nameLength + extraLength);
    if (dataStart > size_ || !Copy(at + LocalSize, names_.data(), names_.size())) {
        return false;
    }
    bool described = (flags & 8) != 0; // sizes follow the data
    Sizes sizes{ReadLe32(header + 22), ReadLe32(header + 18), 0};
    if (sizes.uncompressed == Escaped32 || sizes.compressed == Escaped32) {
        ReadZip64Extra(names_.data() + nameLength, extraLength, sizes);
    }
    member.name = MemberName(names_.data(), nameLength, (flags & 0x800) != 0);
    member.storedName = std::string_view(reinterpret_cast<const char*>(names_.data()), nameLength);
    member.flags = flags;
    member.method = ReadLe16(header + 8);
    member.start = dataStart;
    member.compressed = described || sizes.compressed == Escaped32 ? UnknownSize : sizes.compressed;
    member.other = UnknownSize;
    member.declared =
        described || sizes.uncompressed == Escaped32 ? UnknownSize : sizes.uncompressed;
    return true;
}

std::uint64_t Walker::DescribedSize(std::uint64_t start) {
    const std::uint64_t limit =
        start + std::min<std::uint64_t>(sink_.Limits().maxMemberSize, size_ - start) + 1;
    for (std::uint64_t at = NextSignature(start, DescriptorSignature, limit); at != NotFound;
         at = NextSignature(at + 1, DescriptorSignature, limit)) {
        std::uint8_t descriptor[24];
        std::uint64_t length = at - start;
        if (Copy(at, descriptor, 16) && ReadLe32(descriptor + 8) == length) {
            return length;
        }
        if (Copy(at, descriptor, 24) && ReadLe64(descriptor + 8) == length) {
            return length; // a zip64 descriptor
        }
    }
    return UnknownSize;
}

bool Walker::FindDirectory(std::uint64_t end, Directory& directory) {
    std::uint8_t record[EndSize];
    if (!Copy(end, record, EndSize)) {
        return false;
    }
    std::uint64_t entriesEnd = end;
    std::uint64_t directorySize = ReadLe32(record + 12);
    std::uint64_t directoryOffset = ReadLe32(record + 16);
    std::uint64_t entries = ReadLe16(record + 10); // 0xFFFF: only a zip64 record tells
    // A zip64 end record lies in front of its locator, which lies in front of the end
    // record; the directory ends where the zip64 record starts.
    std::uint8_t locator[Zip64LocatorSize];
    if (end >= Zip64LocatorSize + Zip64EndSize &&
        Copy(end - Zip64LocatorSize, locator, Zip64LocatorSize) &&
        ReadLe32(locator) == Zip64LocatorSignature) {
        std::uint64_t locatorAt = end - Zip64LocatorSize;
        std::uint64_t stated = ReadLe64(locator + 8);
        for (std::uint64_t at : {stated, locatorAt - Zip64EndSize}) {
            std::uint8_t zip64[Zip64EndSize];
            if (at + Zip64EndSize <= locatorAt && Copy(at, zip64, Zip64EndSize) &&
                ReadLe32(zip64) == Zip64EndSignature &&
                at + 12 + ReadLe64(zip64 + 4) == locatorAt) {
                directorySize = ReadLe64(zip64 + 40);
                directoryOffset = ReadLe64(zip64 + 48);
                entries = ReadLe64(zip64 + 32);
                entriesEnd = at;
                break;
            }
        }
    }
    directory.end = entriesEnd;
    directory.entries = entries;
    // Offsets relative to the archive (data in front of it shifts them all), or adjusted
    // to the object (no shift): the first that shows a directory entry holds.
    if (directorySize <= entriesEnd && entriesEnd - directorySize >= directoryOffset) {
        std::uint64_t start = entriesEnd - directorySize;
        if (start + CentralSize <= entriesEnd && Signature(start) == CentralSignature) {
            directory.start = start;
            directory.shift = start - directoryOffset;
            return true;
        }
    }
    if (directoryOffset + CentralSize <= entriesEnd &&
        Signature(directoryOffset) == CentralSignature) {
        directory.start = directoryOffset;
        directory.shift = 0;
        return true;
    }
    return false;
}

ArchiveWalk Walker::Central(const Directory& directory) {
    // The directory stays where it is in memory; from a file it is read once.
    const std::uint8_t* entries = bytes_.Whole();
    std::uint64_t base = 0;
    std::uint64_t length = directory.end - directory.start;
    if (entries == nullptr) {
        if (length > sink_.Limits().maxMemberSize) {
            sink_.Skip(Skipped::Limit); // a directory this large is not read
            return ArchiveWalk::Done;
        }
        const std::uint8_t* read = bytes_.At(directory.start, static_cast<std::size_t>(length));
        if (read == nullptr) {
            sink_.Skip(Skipped::Damaged);
            return ArchiveWalk::Done;
        }
        directory_.assign(read, read + length);
        entries = directory_.data();
        base = directory.start;
    }
    std::vector<ReadSpan> read;
    std::uint64_t lost = 0; // entries that did not lead to a member
    std::uint64_t count = 0;
    std::uint64_t pos = directory.start;
    while (pos + CentralSize <= directory.end &&
           ReadLe32(entries + (pos - base)) == CentralSignature) {
        if (stopped_()) {
            return ArchiveWalk::Ended;
        }
        ++count;
        const std::uint8_t* entry = entries + (pos - base);
        std::size_t nameLength = ReadLe16(entry + 28);
        std::size_t extraLength = ReadLe16(entry + 30);
        std::uint64_t next = pos + CentralSize + nameLength + extraLength + ReadLe16(entry + 32);
        if (next > directory.end) {
            // An entry whose extra field or comment runs past the directory: its name and
            // what of its extra field is there still lead to its local header.
            if (pos + CentralSize + nameLength > directory.end) {
                ++lost;
                break;
            }
            extraLength = std::min<std::uint64_t>(extraLength,
                                                  directory.end - pos - CentralSize - nameLength);
            next = directory.end;
        }
        pos = next;
        Sizes sizes{ReadLe32(entry + 24), ReadLe32(entry + 20), ReadLe32(entry + 42)};
        if (sizes.uncompressed == Escaped32 || sizes.compressed == Escaped32 ||
            sizes.local == Escaped32) {
            ReadZip64Extra(entry + CentralSize + nameLength, extraLength, sizes);
        }
        std::uint64_t local = sizes.local + directory.shift;
        if (sizes.local >= size_ || !IsLocalHeader(local)) {
            local = sizes.local; // stated offsets already adjusted to the object
        }
        const std::wstring listed =
            MemberName(entry + CentralSize, nameLength, (ReadLe16(entry + 8) & 0x800) != 0);
        if (!Describe(
                static_cast<std::uint32_t>(count), listed,
                std::string_view(reinterpret_cast<const char*>(entry + CentralSize), nameLength),
                ReadLe16(entry + 8), sizes.compressed, sizes.uncompressed,
                local < size_ ? local : MemberInfo::Unknown)) {
            return ArchiveWalk::Ended;
        }
        RawMember member;
        if (sizes.local >= size_ || !ReadLocal(local, member)) {
            ++lost; // an entry that leads nowhere: the local headers may tell
            continue;
        }
        // The directory names the member; its sizes are checked against the local header's.
        if (nameLength > 0) {
            member.name = listed;
        }
        if (sizes.compressed != Escaped32 && sizes.compressed != member.compressed) {
            member.other = sizes.compressed;
        }
        // Either stated size over the limit passes the member over as too large.
        if (sizes.uncompressed != Escaped32 &&
            (member.declared == UnknownSize || sizes.uncompressed > member.declared)) {
            member.declared = sizes.uncompressed;
        }
        std::uint64_t consumed = 0;
        if (Visit(member, consumed) == Step::Stop) {
            return ArchiveWalk::Ended;
        }
        read.push_back({local, consumed == UnknownSize ? UnknownSize : member.start + consumed});
    }
    if (count < directory.entries && directory.entries != 0xFFFF) {
        lost += directory.entries - count; // fewer entries than the end record states
    }
    if (lost == 0) {
        return ArchiveWalk::Done;
    }
    std::uint64_t first = NextSignature(0, LocalSignature);
    std::uint64_t found = 0;
    if (first != NotFound && Local(first, read, &found) == ArchiveWalk::Ended) {
        return ArchiveWalk::Ended;
    }
    if (found < lost) {
        sink_.Skip(Skipped::Damaged); // members the directory lists that cannot be read
    }
    return ArchiveWalk::Done;
}

ArchiveWalk Walker::Local(std::uint64_t start, const std::vector<ReadSpan>& read,
                          std::uint64_t* found) {
    std::uint64_t pos = start;
    std::uint32_t listed = 0; // the members this walk finds, in order
    while (pos != NotFound && pos < size_) {
        if (stopped_()) {
            return ArchiveWalk::Ended;
        }
        std::uint32_t signature = Signature(pos);
        if (signature == CentralSignature || signature == EndSignature ||
            signature == Zip64EndSignature) {
            break;
        }
        RawMember member;
        if (signature != LocalSignature || !ReadLocal(pos, member)) {
            // Not a header where one should be: the next one found holds.
            pos = NextSignature(pos + 1, LocalSignature);
            continue;
        }
        std::uint64_t end = UnknownSize;
        auto done = std::find_if(read.begin(), read.end(),
                                 [pos](const ReadSpan& span) { return span.header == pos; });
        if (done != read.end()) {
            end = done->end;
        } else {
            std::uint64_t consumed = 0;
            if (found != nullptr) {
                ++*found;
            }
            ++listed;
            if (!Describe(listed, member.name, member.storedName, member.flags,
                          member.compressed == UnknownSize ? Escaped32 : member.compressed,
                          member.declared == UnknownSize ? Escaped32 : member.declared, pos)) {
                return ArchiveWalk::Ended;
            }
            if (Visit(member, consumed) == Step::Stop) {
                return ArchiveWalk::Ended;
            }
            end = consumed == UnknownSize ? UnknownSize : member.start + consumed;
        }
        if (end == UnknownSize) {
            pos = NextSignature(pos + 4, LocalSignature); // its end is not known
            continue;
        }
        pos = end;
        if ((member.flags & 8) != 0) {
            pos += Signature(pos) == DescriptorSignature ? 16 : 12;
        }
    }
    return ArchiveWalk::Done;
}

std::uint64_t Walker::NextSignature(std::uint64_t from, std::uint32_t signature,
                                    std::uint64_t limit) {
    constexpr std::size_t Piece = 1u << 20;
    const std::uint64_t end = std::min(size_, limit);
    for (; from + 4 <= end; from += Piece) {
        std::size_t count =
            static_cast<std::size_t>(std::min<std::uint64_t>(Piece + 3, end - from));
        const std::uint8_t* piece = bytes_.At(from, count);
        if (piece == nullptr) {
            return NotFound;
        }
        for (std::size_t at = 0; at + 4 <= count; ++at) {
            const std::uint8_t* p = FindByte(piece + at, 'P', count - 3 - at);
            if (p == nullptr) {
                break;
            }
            at = static_cast<std::size_t>(p - piece);
            if (ReadLe32(piece + at) == signature) {
                return from + at;
            }
        }
    }
    return NotFound;
}

// The last end record of the object, or NotFound.
std::uint64_t FindEndRecord(ArchiveBytes& bytes) {
    std::uint64_t size = bytes.Size();
    std::size_t tail = static_cast<std::size_t>(std::min<std::uint64_t>(size, TailSize));
    const std::uint8_t* end = bytes.At(size - tail, tail);
    std::size_t found = end == nullptr ? NotFound : FindZipEnd(end, tail);
    return found == NotFound ? NotFound : size - tail + found;
}

} // namespace

bool LooksLikeZip(const std::uint8_t* data, std::size_t size) {
    return size >= 4 && (ReadLe32(data) == LocalSignature || ReadLe32(data) == EndSignature);
}

bool EndsLikeZip(const std::uint8_t* data, std::size_t size) {
    std::size_t tail = std::min(size, TailSize);
    return FindZipEnd(data + (size - tail), tail) != NotFound;
}

ArchiveWalk WalkZip(ArchiveBytes& bytes, MemberSink& sink) {
    Walker walker(bytes, sink);
    std::uint64_t end = FindEndRecord(bytes);
    Directory directory{};
    if (end != NotFound && walker.FindDirectory(end, directory)) {
        return walker.Central(directory);
    }
    std::uint64_t first = walker.NextSignature(0, LocalSignature);
    return first == NotFound ? ArchiveWalk::Done : walker.Local(first);
}

} // namespace Quorin
