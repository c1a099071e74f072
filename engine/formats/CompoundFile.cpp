#include "formats/CompoundFile.h"

#include "common/ByteReader.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace Quorin {

namespace {

constexpr std::uint8_t Magic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr std::uint32_t EndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t FreeSector = 0xFFFFFFFF;
constexpr std::uint32_t NoStream = 0xFFFFFFFF;
constexpr std::size_t EntrySize = 128;
constexpr std::uint8_t StorageEntry = 1;
constexpr std::uint8_t StreamEntry = 2;
constexpr std::uint8_t RootEntry = 5;
// Storages nest no deeper than this; a directory holds no more entries.
constexpr int MaxStorageDepth = 32;
constexpr std::size_t MaxEntries = 1u << 20;

std::wstring Utf16Name(const std::uint8_t* p, std::size_t bytes) {
    std::wstring name;
    for (std::size_t i = 0; i + 1 < bytes; i += 2) {
        wchar_t c = static_cast<wchar_t>(ReadLe16(p + i));
        if (c == 0) {
            break;
        }
        // Control characters (as in "\x05SummaryInformation") are left out of the name.
        if (c >= 0x20) {
            name += c;
        }
    }
    return name;
}

struct Entry {
    std::wstring name;
    std::uint8_t type = 0;
    std::uint32_t left = NoStream;
    std::uint32_t right = NoStream;
    std::uint32_t child = NoStream;
    std::uint32_t start = 0;
    std::uint64_t size = 0;
};

class CompoundReader {
public:
    CompoundReader(ArchiveBytes& bytes, MemberSink& sink)
        : bytes_(bytes), size_(bytes.Size()), sink_(sink) {}

    ArchiveWalk Walk();

private:
    // The bytes of sector `n` (null when it lies outside the file).
    const std::uint8_t* Sector(std::uint32_t n) {
        std::uint64_t at = (std::uint64_t{n} + 1) << shift_;
        return n >= EndOfChain - 16 ? nullptr : bytes_.At(at, sectorSize_);
    }
    bool ReadFat();
    // Appends the chain from `start` through `table` (sectors of `unit` bytes, read by
    // `read`) to `out`, up to `limit` bytes; false when it is damaged (a loop, a sector
    // outside the file, shorter than `limit` where `exact`).
    template <typename Read>
    bool Chain(const std::vector<std::uint32_t>& table, std::uint32_t start, std::size_t unit,
               std::uint64_t limit, bool exact, Read read, std::vector<std::uint8_t>& out);
    bool ReadStream(const Entry& entry, std::vector<std::uint8_t>& out);
    // Hands the streams under the storage whose children start at `child` to the sink.
    bool Storage(std::uint32_t child, const std::wstring& path, int depth);
    bool Stream(const Entry& entry, const std::wstring& path);
    // The VBA project whose "dir" stream is in the storage at `path`.
    bool VbaProject(std::uint32_t child, const std::wstring& path);
    std::uint32_t Find(std::uint32_t child, const wchar_t* name);

    ArchiveBytes& bytes_;
    std::uint64_t size_;
    MemberSink& sink_;
    unsigned shift_ = 9;
    std::size_t sectorSize_ = 512;
    std::uint32_t miniCutoff_ = 4096;
    std::vector<std::uint32_t> fat_;
    std::vector<std::uint32_t> miniFat_;
    std::vector<std::uint8_t> miniStream_;
    std::vector<Entry> entries_;
    std::vector<bool> seen_;    // entries visited, against loops in the tree
    std::vector<bool> visited_; // sectors of the chain at hand
    bool damaged_ = false;
};

bool CompoundReader::ReadFat() {
    const std::uint8_t* header = bytes_.At(0, 512);
    if (header == nullptr) {
        return false;
    }
    std::uint32_t fatSectors = ReadLe32(header + 0x2C);
    std::uint32_t difat = ReadLe32(header + 0x44);
    std::uint32_t difatSectors = ReadLe32(header + 0x48);
    // No more FAT sectors than the file could hold.
    const std::uint64_t sectorsInFile = size_ >> shift_;
    if (fatSectors > sectorsInFile + 1) {
        return false;
    }
    std::vector<std::uint32_t> fatList;
    for (std::size_t i = 0; i < 109 && fatList.size() < fatSectors; ++i) {
        fatList.push_back(ReadLe32(header + 0x4C + 4 * i));
    }
    std::size_t perDifat = sectorSize_ / 4 - 1;
    for (std::uint32_t k = 0; k < difatSectors && fatList.size() < fatSectors; ++k) {
        if (k > sectorsInFile) {
            return false; // a DIFAT chain longer than the file: a loop
        }
        const std::uint8_t* sector = Sector(difat);
        if (sector == nullptr) {
            damaged_ = true;
            break;
        }
        for (std::size_t i = 0; i < perDifat && fatList.size() < fatSectors; ++i) {
            fatList.push_back(ReadLe32(sector + 4 * i));
        }
        difat = ReadLe32(sector + 4 * perDifat);
    }
    fat_.reserve(fatList.size() * (sectorSize_ / 4));
    for (std::uint32_t n : fatList) {
        const std::uint8_t* sector = Sector(n);
        if (sector == nullptr) {
            damaged_ = true;
            break;
        }
        for (std::size_t i = 0; i < sectorSize_ / 4; ++i) {
            fat_.push_back(ReadLe32(sector + 4 * i));
        }
    }
    return !fat_.empty();
}

template <typename Read>
bool CompoundReader::Chain(const std::vector<std::uint32_t>& table, std::uint32_t start,
                           std::size_t unit, std::uint64_t limit, bool exact, Read read,
                           std::vector<std::uint8_t>& out) {
    std::uint64_t taken = 0;
    std::size_t steps = 0;
    std::uint32_t n = start;
    visited_.assign(table.size(), false);
    while (taken < limit && n != EndOfChain) {
        // A sector met twice: the chain loops.
        if (n >= table.size() || visited_[n]) {
            return false;
        }
        visited_[n] = true;
        ++steps;
        const std::uint8_t* data = read(n);
        if (data == nullptr) {
            return false;
        }
        std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(unit, limit - taken));
        out.insert(out.end(), data, data + take);
        taken += take;
        n = table[n];
        if (steps % 4096 == 0 && sink_.Stopped()) {
            return false;
        }
    }
    return !exact || taken == limit;
}

bool CompoundReader::ReadStream(const Entry& entry, std::vector<std::uint8_t>& out) {
    out.clear();
    if (entry.size < miniCutoff_ && entry.type != RootEntry) {
        return Chain(
            miniFat_, entry.start, 64, entry.size, true,
            [this](std::uint32_t n) -> const std::uint8_t* {
                std::uint64_t at = std::uint64_t{n} * 64;
                return at + 64 <= miniStream_.size() ? miniStream_.data() + at : nullptr;
            },
            out);
    }
    return Chain(
        fat_, entry.start, sectorSize_, entry.size, true,
        [this](std::uint32_t n) { return Sector(n); }, out);
}

std::uint32_t CompoundReader::Find(std::uint32_t child, const wchar_t* name) {
    // The children of a storage form a tree; it is searched whole (names compare without
    // regard to case, and a damaged tree may be out of order).
    std::vector<std::uint32_t> stack{child};
    std::size_t steps = 0;
    while (!stack.empty() && ++steps <= entries_.size()) {
        std::uint32_t at = stack.back();
        stack.pop_back();
        if (at >= entries_.size()) {
            continue;
        }
        if (::lstrcmpiW(entries_[at].name.c_str(), name) == 0) {
            return at;
        }
        stack.push_back(entries_[at].left);
        stack.push_back(entries_[at].right);
    }
    return NoStream;
}

bool CompoundReader::Stream(const Entry& entry, const std::wstring& path) {
    // An encrypted document keeps its content in this stream, unreadable here.
    if (::lstrcmpiW(entry.name.c_str(), L"EncryptedPackage") == 0) {
        sink_.Skip(Skipped::Encrypted);
    }
    if (entry.size > sink_.Room()) {
        sink_.Skip(Skipped::Limit);
        return !sink_.Stopped();
    }
    std::vector<std::uint8_t>& data = sink_.Buffer();
    if (!ReadStream(entry, data)) {
        if (sink_.Stopped()) {
            return false;
        }
        sink_.Skip(Skipped::Damaged); // what was read of it is examined
    }
    return sink_.Member(path, data.data(), data.size());
}

bool CompoundReader::Storage(std::uint32_t child, const std::wstring& prefix, int depth) {
    if (depth > MaxStorageDepth) {
        sink_.Skip(Skipped::Limit);
        return true;
    }
    std::vector<std::uint32_t> stack{child};
    bool vba = false;
    while (!stack.empty()) {
        std::uint32_t at = stack.back();
        stack.pop_back();
        if (at == NoStream) {
            continue;
        }
        if (at >= entries_.size() || seen_[at]) {
            damaged_ = true; // pointing outside the directory, or back into the tree
            continue;
        }
        seen_[at] = true;
        const Entry& entry = entries_[at];
        stack.push_back(entry.right);
        stack.push_back(entry.left);
        std::wstring path = prefix + entry.name;
        if (entry.type == StorageEntry) {
            if (!Storage(entry.child, path + L"/", depth + 1)) {
                return false;
            }
        } else if (entry.type == StreamEntry) {
            vba = vba || ::lstrcmpiW(entry.name.c_str(), L"dir") == 0;
            if (!Stream(entry, path)) {
                return false;
            }
        }
    }
    return !vba || VbaProject(child, prefix);
}

bool CompoundReader::VbaProject(std::uint32_t child, const std::wstring& prefix) {
    std::uint32_t dirAt = Find(child, L"dir");
    if (dirAt == NoStream) {
        return true;
    }
    std::vector<std::uint8_t> raw;
    std::vector<std::uint8_t> dir;
    const std::size_t cap =
        static_cast<std::size_t>(std::min<std::uint64_t>(sink_.Room(), SIZE_MAX));
    if (!ReadStream(entries_[dirAt], raw) ||
        DecompressVba(raw.data(), raw.size(), dir, cap) != VbaDecompressed::Ok) {
        sink_.Skip(Skipped::Damaged);
        return !sink_.Stopped();
    }
    // The dir stream's records: id, size, data; each module names its stream and where
    // its compressed source starts in it.
    struct Module {
        std::string stream;
        std::uint32_t offset = 0;
    };
    std::vector<Module> modules;
    Module module;
    bool inModule = false;
    std::size_t pos = 0;
    while (pos + 6 <= dir.size()) {
        std::uint16_t id = ReadLe16(dir.data() + pos);
        std::uint32_t length = ReadLe32(dir.data() + pos + 2);
        if (id == 0x0009) {
            length = 6; // PROJECTVERSION states 4 and holds 6
        }
        std::size_t data = pos + 6;
        if (length > dir.size() - data) {
            sink_.Skip(Skipped::Damaged);
            break;
        }
        switch (id) {
        case 0x0019: // MODULENAME
            module = Module{};
            inModule = true;
            break;
        case 0x001A: // MODULESTREAMNAME
            module.stream.assign(reinterpret_cast<const char*>(dir.data() + data), length);
            break;
        case 0x0031: // MODULEOFFSET
            if (length >= 4) {
                module.offset = ReadLe32(dir.data() + data);
            }
            break;
        case 0x002B: // the module's end
            if (inModule) {
                modules.push_back(module);
            }
            inModule = false;
            break;
        default:
            break;
        }
        pos = data + length;
    }
    for (const Module& m : modules) {
        std::wstring name(m.stream.begin(), m.stream.end());
        std::uint32_t at = Find(child, name.c_str());
        if (at == NoStream) {
            sink_.Skip(Skipped::Damaged);
            continue;
        }
        std::vector<std::uint8_t> source;
        VbaDecompressed outcome =
            ReadStream(entries_[at], raw) && m.offset <= raw.size()
                ? DecompressVba(raw.data() + m.offset, raw.size() - m.offset, source, cap)
                : VbaDecompressed::Damaged;
        if (outcome == VbaDecompressed::Limit) {
            sink_.Skip(Skipped::Limit);
            continue;
        }
        if (outcome == VbaDecompressed::Damaged) {
            sink_.Skip(Skipped::Damaged);
        }
        if (!source.empty() &&
            !sink_.Member(prefix + entries_[at].name + L".vba", source.data(), source.size())) {
            return false;
        }
    }
    return true;
}

ArchiveWalk CompoundReader::Walk() {
    const std::uint8_t* header = bytes_.At(0, 512);
    if (header == nullptr) {
        sink_.Skip(Skipped::Damaged);
        return ArchiveWalk::Done;
    }
    std::uint16_t shift = ReadLe16(header + 0x1E);
    if (shift != 9 && shift != 12) {
        sink_.Skip(Skipped::Damaged);
        return ArchiveWalk::Done;
    }
    shift_ = shift;
    sectorSize_ = std::size_t{1} << shift;
    miniCutoff_ = ReadLe32(header + 0x38);
    std::uint32_t firstDirectory = ReadLe32(header + 0x30);
    std::uint32_t firstMiniFat = ReadLe32(header + 0x3C);
    std::uint32_t miniFatSectors = ReadLe32(header + 0x40);
    if (!ReadFat()) {
        sink_.Skip(Skipped::Damaged);
        return ArchiveWalk::Done;
    }
    auto sector = [this](std::uint32_t n) { return Sector(n); };
    std::vector<std::uint8_t> raw;
    if (!Chain(fat_, firstDirectory, sectorSize_, std::uint64_t{MaxEntries} * EntrySize, false,
               sector, raw)) {
        damaged_ = true;
    }
    for (std::size_t at = 0; at + EntrySize <= raw.size(); at += EntrySize) {
        const std::uint8_t* p = raw.data() + at;
        Entry entry;
        entry.name = Utf16Name(p, std::min<std::size_t>(ReadLe16(p + 0x40), 64));
        entry.type = p[0x42];
        entry.left = ReadLe32(p + 0x44);
        entry.right = ReadLe32(p + 0x48);
        entry.child = ReadLe32(p + 0x4C);
        entry.start = ReadLe32(p + 0x74);
        // Version 3 files keep only the low half of the size.
        entry.size = shift_ == 9 ? ReadLe32(p + 0x78)
                                 : ReadLe32(p + 0x78) | std::uint64_t{ReadLe32(p + 0x7C)} << 32;
        entries_.push_back(std::move(entry));
    }
    if (entries_.empty() || entries_[0].type != RootEntry) {
        sink_.Skip(Skipped::Damaged);
        return ArchiveWalk::Done;
    }
    seen_.assign(entries_.size(), false);
    seen_[0] = true;
    // The mini stream (the root's stream) and the mini FAT.
    std::vector<std::uint8_t> miniFatBytes;
    if (miniFatSectors != 0 &&
        !Chain(fat_, firstMiniFat, sectorSize_, std::uint64_t{miniFatSectors} * sectorSize_, false,
               sector, miniFatBytes)) {
        damaged_ = true;
    }
    for (std::size_t i = 0; i + 4 <= miniFatBytes.size(); i += 4) {
        miniFat_.push_back(ReadLe32(miniFatBytes.data() + i));
    }
    const Entry& root = entries_[0];
    if (root.size > 0 && root.size <= sink_.Limits().maxMemberSize) {
        if (!Chain(fat_, root.start, sectorSize_, root.size, true, sector, miniStream_)) {
            damaged_ = true;
        }
    } else if (root.size > 0) {
        sink_.Skip(Skipped::Limit);
    }
    if (sink_.Stopped() || !Storage(root.child, L"", 0)) {
        return ArchiveWalk::Ended;
    }
    if (damaged_) {
        sink_.Skip(Skipped::Damaged);
    }
    return ArchiveWalk::Done;
}

} // namespace

bool LooksLikeCompoundFile(const std::uint8_t* data, std::size_t size) {
    return size >= 512 && std::memcmp(data, Magic, sizeof Magic) == 0;
}

ArchiveWalk WalkCompoundFile(ArchiveBytes& bytes, MemberSink& sink) {
    CompoundReader reader(bytes, sink);
    return reader.Walk();
}

VbaDecompressed DecompressVba(const std::uint8_t* in, std::size_t size,
                              std::vector<std::uint8_t>& out, std::size_t cap) {
    if (size == 0 || in[0] != 0x01) {
        return VbaDecompressed::Damaged;
    }
    std::size_t pos = 1;
    while (pos + 2 <= size) {
        std::uint16_t header = ReadLe16(in + pos);
        std::size_t chunkSize = (header & 0x0FFF) + 3;
        bool compressed = (header & 0x8000) != 0;
        if (((header >> 12) & 0x07) != 0x03) {
            return VbaDecompressed::Damaged;
        }
        std::size_t end = std::min(size, pos + chunkSize);
        pos += 2;
        const std::size_t chunkStart = out.size();
        if (!compressed) {
            std::size_t take = std::min<std::size_t>(4096, end - pos);
            if (out.size() + take > cap) {
                return VbaDecompressed::Limit;
            }
            out.insert(out.end(), in + pos, in + pos + take);
            pos = end;
            continue;
        }
        while (pos < end) {
            std::uint8_t flags = in[pos++];
            for (int bit = 0; bit < 8 && pos < end; ++bit) {
                if ((flags & (1u << bit)) == 0) {
                    if (out.size() >= cap) {
                        return VbaDecompressed::Limit;
                    }
                    out.push_back(in[pos++]);
                    continue;
                }
                if (pos + 2 > end) {
                    return VbaDecompressed::Damaged;
                }
                std::uint16_t token = ReadLe16(in + pos);
                pos += 2;
                std::size_t difference = out.size() - chunkStart;
                unsigned bitCount = 4;
                while ((std::size_t{1} << bitCount) < difference) {
                    ++bitCount;
                }
                if (bitCount > 12) {
                    return VbaDecompressed::Damaged;
                }
                std::uint16_t lengthMask = static_cast<std::uint16_t>(0xFFFF >> bitCount);
                std::size_t length = (token & lengthMask) + 3;
                std::size_t offset = (token >> (16 - bitCount)) + 1;
                if (offset > difference) {
                    return VbaDecompressed::Damaged;
                }
                if (out.size() + length > cap) {
                    return VbaDecompressed::Limit;
                }
                for (std::size_t k = 0; k < length; ++k) {
                    out.push_back(out[out.size() - offset]);
                }
            }
        }
    }
    return VbaDecompressed::Ok;
}

} // namespace Quorin
