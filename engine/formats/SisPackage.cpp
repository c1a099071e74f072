#include "formats/SisPackage.h"

#include "common/ByteReader.h"
#include "formats/InflateStream.h"

#include <algorithm>
#include <memory>
#include <vector>
#include <string>

namespace Quorin {

namespace {

constexpr std::uint32_t ReleaseFive = 0x1000006D;
constexpr std::uint32_t ReleaseSix = 0x10003A12;
constexpr std::uint32_t Installation = 0x10000419;
constexpr std::size_t HeaderSize = 0x44;
constexpr std::size_t ReleaseSixHeaderSize = 0x64;
constexpr std::uint16_t UnicodeNames = 0x0001;
constexpr std::uint16_t NoCompression = 0x0008;
constexpr std::uint32_t MaxLanguages = 256;
constexpr std::uint32_t MaxOptions = 128; // the selected options are a bitmap of 128
constexpr std::size_t MaxName = 1024;
constexpr std::uint32_t SimpleFile = 0;
constexpr std::uint32_t LanguageFiles = 1;
constexpr std::uint32_t OptionsLine = 2;
constexpr std::uint32_t IfLine = 3;
constexpr std::uint32_t ElseIfLine = 4;
constexpr std::uint32_t ElseLine = 5;
constexpr std::uint32_t EndIfLine = 6;
constexpr std::uint32_t FileNull = 4; // created later by the application: no data

// A file record's target path as an inner object's name.
std::wstring TargetName(ArchiveBytes& bytes, std::uint32_t length, std::uint32_t pointer,
                        bool wide) {
    const std::size_t unit = wide ? 2 : 1;
    length = std::min<std::uint32_t>(length, MaxName * unit);
    const std::uint8_t* text = length != 0 ? bytes.At(pointer, length) : nullptr;
    std::wstring name;
    for (std::size_t i = 0; text != nullptr && i + unit <= length; i += unit) {
        name += wide ? static_cast<wchar_t>(ReadLe16(text + i)) : static_cast<wchar_t>(text[i]);
    }
    return PackageTargetPath(name);
}

struct Package {
    bool releaseSix = false;
    bool compressed = false;
    bool wide = false;
    std::uint32_t languages = 1;
};

// The data of one language version of a file record: stored, or zlib-compressed to its
// stated original length. False when the walk is to end.
bool HandFile(ArchiveBytes& bytes, const Package& package, const std::wstring& name,
              std::uint64_t pointer, std::uint64_t length, std::uint64_t original,
              MemberSink& sink) {
    if (pointer > bytes.Size() || length > bytes.Size() - pointer) {
        sink.Skip(Skipped::Damaged);
        return !sink.Stopped();
    }
    if (!package.compressed) {
        const std::uint8_t* data =
            length <= sink.Room() ? bytes.At(pointer, static_cast<std::size_t>(length)) : nullptr;
        if (data == nullptr) {
            sink.Skip(length <= sink.Room() ? Skipped::Damaged : Skipped::Limit);
            return !sink.Stopped();
        }
        return sink.Member(name, data, static_cast<std::size_t>(length));
    }
    std::unique_ptr<ObjectStream> stream =
        OpenInflateStream(bytes, pointer, pointer + length, true, original);
    return sink.Member(name, *stream);
}

// One file record (simple, or one file per language): its size in `size`; false when the
// walk is to end.
bool WalkFileRecord(ArchiveBytes& bytes, const Package& package, std::uint64_t at,
                    std::uint32_t kind, std::size_t index, std::uint64_t& size, MemberSink& sink) {
    const std::uint32_t versions = kind == SimpleFile ? 1 : package.languages;
    size =
        28 + std::uint64_t{versions} * (package.releaseSix ? 12 : 8) + (package.releaseSix ? 8 : 0);
    const std::uint8_t* record = bytes.At(at, static_cast<std::size_t>(size));
    if (record == nullptr) {
        size = 0;
        sink.Skip(Skipped::Damaged);
        return true;
    }
    // Copied out: reading the name and the data moves the bytes.
    std::vector<std::uint8_t> fields(record, record + size);
    if (ReadLe32(fields.data() + 4) == FileNull) {
        return true;
    }
    std::wstring name =
        TargetName(bytes, ReadLe32(fields.data() + 20), ReadLe32(fields.data() + 24), package.wide);
    if (name.empty()) {
        name = TargetName(bytes, ReadLe32(fields.data() + 12), ReadLe32(fields.data() + 16),
                          package.wide);
        name = name.substr(name.find_last_of(L'/') + 1);
    }
    if (name.empty()) {
        name = L"file" + std::to_wstring(index + 1);
    }
    for (std::uint32_t v = 0; v < versions; ++v) {
        if (sink.Stopped()) {
            return false;
        }
        const std::uint8_t* field = fields.data() + 28 + 4 * v;
        const std::uint32_t length = ReadLe32(field);
        const std::uint32_t pointer = ReadLe32(field + 4 * versions);
        const std::uint64_t original =
            package.releaseSix ? ReadLe32(field + 8 * versions) : ObjectStream::UnknownSize;
        if (length == 0) {
            continue;
        }
        if (!HandFile(bytes, package, name, pointer, length, original, sink)) {
            return false;
        }
    }
    return true;
}

} // namespace

std::wstring PackageTargetPath(const std::wstring& target) {
    std::wstring name;
    for (wchar_t c : target) {
        if (c >= 0x20) {
            name += c == L'\\' ? L'/' : c;
        }
    }
    if (name.size() >= 2 && name[1] == L':') {
        name.erase(0, 2);
    }
    std::size_t from = name.find_first_not_of(L'/');
    return from == std::wstring::npos ? std::wstring() : name.substr(from);
}

bool LooksLikeSis(const std::uint8_t* data, std::size_t size) {
    if (size < HeaderSize) {
        return false;
    }
    const std::uint32_t release = ReadLe32(data + 4);
    return (release == ReleaseFive || release == ReleaseSix) && ReadLe32(data + 8) == Installation;
}

ArchiveWalk WalkSis(ArchiveBytes& bytes, MemberSink& sink) {
    const std::uint8_t* header = bytes.At(0, HeaderSize);
    if (header == nullptr) {
        sink.Skip(Skipped::Damaged);
        return ArchiveWalk::Done;
    }
    Package package;
    package.releaseSix = ReadLe32(header + 4) == ReleaseSix;
    const std::uint16_t options = ReadLe16(header + 0x24);
    package.compressed = package.releaseSix && (options & NoCompression) == 0;
    package.wide = package.releaseSix || (options & UnicodeNames) != 0;
    package.languages = std::max<std::uint32_t>(ReadLe16(header + 0x12), 1);
    const std::uint32_t files = ReadLe16(header + 0x14);
    std::uint64_t at = ReadLe32(header + 0x34);
    if (package.languages > MaxLanguages ||
        (package.releaseSix && bytes.Size() < ReleaseSixHeaderSize)) {
        sink.Skip(Skipped::Damaged);
        return ArchiveWalk::Done;
    }
    for (std::uint32_t k = 0; k < files; ++k) {
        if (sink.Stopped()) {
            return ArchiveWalk::Ended;
        }
        const std::uint8_t* head = bytes.At(at, 4);
        const std::uint32_t kind = head != nullptr ? ReadLe32(head) : UINT32_MAX;
        // Options and conditions state a count or a size next.
        const std::uint8_t* next = kind == OptionsLine || kind == IfLine || kind == ElseIfLine
                                       ? bytes.At(at + 4, 4)
                                       : head;
        if (head == nullptr || next == nullptr) {
            sink.Skip(Skipped::Damaged); // the records run past the file
            return ArchiveWalk::Done;
        }
        const std::uint32_t stated = ReadLe32(next);
        std::uint64_t size = 0;
        switch (kind) {
        case SimpleFile:
        case LanguageFiles:
            if (!WalkFileRecord(bytes, package, at, kind, k, size, sink)) {
                return ArchiveWalk::Ended;
            }
            if (size == 0) {
                return ArchiveWalk::Done;
            }
            break;
        case OptionsLine: {
            if (stated > MaxOptions) {
                sink.Skip(Skipped::Damaged);
                return ArchiveWalk::Done;
            }
            size = 8 + std::uint64_t{stated} * package.languages * 8 + 16;
            break;
        }
        case IfLine:
        case ElseIfLine:
            size = 8 + std::uint64_t{stated};
            break;
        case ElseLine:
        case EndIfLine:
            size = 4;
            break;
        default:
            sink.Skip(Skipped::Damaged); // a record of no known kind: the rest cannot be found
            return ArchiveWalk::Done;
        }
        at += size;
    }
    return ArchiveWalk::Done;
}

} // namespace Quorin
