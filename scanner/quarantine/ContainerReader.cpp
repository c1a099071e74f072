#include "ContainerReader.h"

#include "ContainerFormat.h"
#include "ContainerIo.h"
#include "ContentCopy.h"
#include "QuarantineErrors.h"
#include "RestorePlace.h"

#include "ExtendedPath.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

namespace Quarantine {
namespace {

std::wstring FullPathOf(const std::wstring& path) {
    std::wstring buffer(kOriginalPathUnits, L'\0');
    for (;;) {
        const DWORD length = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()),
                                                buffer.data(), nullptr);
        if (length == 0) {
            ThrowLastError("GetFullPathNameW failed");
        }
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        // Too small: length is the size needed, terminator included.
        buffer.assign(length, L'\0');
    }
}

// The text of a fixed field: up to its first NUL, the last unit counting as NUL.
template <std::size_t N>
std::wstring FieldText(const char16_t (&field)[N]) {
    static_assert(sizeof(char16_t) == sizeof(wchar_t));
    std::size_t length = 0;
    while (length < N - 1 && field[length] != u'\0') {
        ++length;
    }
    return std::wstring(reinterpret_cast<const wchar_t*>(field), length);
}

FILETIME GetTime(const std::uint32_t (&field)[2]) noexcept {
    FILETIME time;
    time.dwLowDateTime = field[0];
    time.dwHighDateTime = field[1];
    return time;
}

// Clears what makes CREATE_ALWAYS refuse an existing file (read-only, hidden, system).
// Returns the attributes to put back when the destination could not be replaced, or
// INVALID_FILE_ATTRIBUTES when nothing was changed.
DWORD PrepareOverwrite(const std::wstring& path) noexcept {
    constexpr DWORD kRefused =
        FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        !(attributes & kRefused)) {
        return INVALID_FILE_ATTRIBUTES;
    }
    DWORD cleared = attributes & ~kRefused;
    if (!::SetFileAttributesW(path.c_str(), cleared == 0 ? FILE_ATTRIBUTE_NORMAL : cleared)) {
        return INVALID_FILE_ATTRIBUTES;
    }
    return attributes;
}

// Reads the parts of a container where they lie. The header and the first record, all
// that lies in front of the content of a one-object container, come from one read.
class PartReader {
public:
    PartReader(HANDLE file, std::uint64_t fileSize) : file_(file) {
        const auto wanted = static_cast<DWORD>(std::min<std::uint64_t>(fileSize, sizeof lead_));
        if (wanted > 0 && !::ReadFile(file, lead_, wanted, &leadSize_, nullptr)) {
            ThrowLastError("ReadFile failed");
        }
        position_ = leadSize_;
    }

    // Copies count bytes at offset into out; IOError "ReadFile failed" when the file
    // ends first.
    void Read(std::uint64_t offset, void* out, DWORD count) {
        if (offset + count <= leadSize_) {
            std::memcpy(out, lead_ + offset, count);
            return;
        }
        if (position_ != offset) {
            SeekFile(file_, static_cast<std::int64_t>(offset), FILE_BEGIN);
        }
        ReadExact(file_, out, count);
        position_ = offset + count;
    }

private:
    HANDLE file_;
    unsigned char lead_[sizeof(ContainerHeader) + sizeof(ObjectRecord)];
    DWORD leadSize_ = 0;
    std::uint64_t position_ = 0;
};

ContainerHeader ReadHeader(PartReader& parts) {
    ContainerHeader header{};
    parts.Read(0, &header, kHeaderLeadSize);
    if (std::memcmp(header.Magic, kHeaderMagic, sizeof header.Magic) != 0 ||
        header.Version != kContainerVersion) {
        throw CorruptedContainer("Validation error");
    }
    parts.Read(kHeaderLeadSize, reinterpret_cast<char*>(&header) + kHeaderLeadSize,
               sizeof header - kHeaderLeadSize);
    return header;
}

// The object whose record starts at offset; '?' in its path stands for driveLetter. A
// path that could lead a restore elsewhere than it says is refused.
ContainerObject ReadObject(PartReader& parts, std::uint64_t offset, std::uint64_t fileSize,
                           wchar_t driveLetter) {
    ObjectRecord record{};
    parts.Read(offset, &record, sizeof record);
    if (std::memcmp(record.Magic, kObjectMagic, sizeof record.Magic) != 0) {
        throw CorruptedContainer("Validation error");
    }
    ContainerObject object;
    object.OriginalPath = FieldText(record.OriginalPath);
    if (!object.OriginalPath.empty() && object.OriginalPath[0] == L'?') {
        object.OriginalPath[0] = driveLetter;
    }
    if (const char* unsafe = UnsafeOriginalPath(object.OriginalPath)) {
        throw CorruptedContainer(unsafe);
    }
    object.OriginalPath = Tavrix::PlainPath(object.OriginalPath);
    // The record was read whole, so the content starts at or before the end.
    object.DataOffset = offset + sizeof record;
    if (record.Size > fileSize - object.DataOffset || record.Size > kMaxContentSize) {
        throw CorruptedContainer("Corrupted file");
    }
    object.ObjectType = static_cast<AvCore::ObjectType>(record.ObjectType);
    object.Size = record.Size;
    object.Curable = (record.Flags & kFlagCurable) != 0;
    object.VerdictOne = (record.Flags & kFlagVerdictOne) != 0;
    object.HasFileInfo = (record.Flags & kFlagHasFileInfo) != 0;
    if (object.HasFileInfo) {
        object.FileAttributes = record.FileAttributes;
        object.FileCreationTime = GetTime(record.FileCreationTime);
        object.FileLastAccessTime = GetTime(record.FileLastAccessTime);
        object.FileLastWriteTime = GetTime(record.FileLastWriteTime);
    }
    return object;
}

} // namespace

CContainerReader::CContainerReader(const std::wstring& containerPath) {
    const std::wstring fullPath = FullPathOf(containerPath);
    if (fullPath.size() >= 2 && fullPath[1] == L':') {
        DriveLetter = fullPath[0];
    }
    File.reset(::CreateFileW(Tavrix::ExtendedPath(containerPath).c_str(), GENERIC_READ,
                             FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!File) {
        ThrowLastError("CreateFileW failed");
    }
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(File.get(), &size)) {
        ThrowLastError("GetFileSizeEx failed");
    }
    const auto fileSize = static_cast<std::uint64_t>(size.QuadPart);
    PartReader parts(File.get(), fileSize);
    const ContainerHeader header = ReadHeader(parts);
    ThreatName = FieldText(header.ThreatName);
    CreationTime = header.CreationTime;
    Tag = header.Tag;
    // Records follow one another, each after the content of the one before.
    for (std::uint64_t offset = sizeof header; offset < fileSize;) {
        Objects.push_back(ReadObject(parts, offset, fileSize, DriveLetter));
        offset = Objects.back().DataOffset + Objects.back().Size;
    }
}

const ContainerObject* CContainerReader::GetObject(std::size_t index) const noexcept {
    return index < Objects.size() ? &Objects[index] : nullptr;
}

void CContainerReader::Extract(std::size_t index, const std::wstring& destinationPath,
                               bool overwrite) {
    if (index >= Objects.size()) {
        throw InvalidParameter("Invalid object number");
    }
    const ContainerObject& object = Objects[index];
    const std::wstring extended = Tavrix::ExtendedPath(destinationPath);
    const DWORD previous = overwrite ? PrepareOverwrite(extended) : INVALID_FILE_ATTRIBUTES;
    Tavrix::unique_hfile destination(::CreateFileW(extended.c_str(), GENERIC_WRITE, 0, nullptr,
                                                   overwrite ? CREATE_ALWAYS : CREATE_NEW, 0,
                                                   nullptr));
    if (!destination) {
        const DWORD code = ::GetLastError();
        if (previous != INVALID_FILE_ATTRIBUTES) {
            ::SetFileAttributesW(extended.c_str(), previous);
        }
        throw IOError("CreateFileW failed", code);
    }
    SeekFile(File.get(), static_cast<std::int64_t>(object.DataOffset), FILE_BEGIN);
    CopyScrambled(File.get(), destination.get(), object.Size);
    if (object.HasFileInfo) {
        if (!::SetFileTime(destination.get(), &object.FileCreationTime, &object.FileLastAccessTime,
                           &object.FileLastWriteTime)) {
            ThrowLastError("SetFileTime failed");
        }
        destination.reset();
        if (!::SetFileAttributesW(extended.c_str(), object.FileAttributes)) {
            ThrowLastError("SetFileAttributesW failed");
        }
    }
}

} // namespace Quarantine
