#include "ContainerWriter.h"

#include "ContainerFormat.h"
#include "ContainerIo.h"
#include "ContentCopy.h"
#include "QuarantineErrors.h"

#include "ExtendedPath.h"

#include <chrono>
#include <cstring>
#include <cwctype>
#include <stdexcept>

namespace Quarantine {
namespace {

std::int64_t SecondsSince1970() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

void CopyText(char16_t* field, const std::wstring& text) noexcept {
    static_assert(sizeof(char16_t) == sizeof(wchar_t));
    std::memcpy(field, text.data(), text.size() * sizeof(wchar_t));
}

void PutTime(std::uint32_t (&field)[2], const FILETIME& time) noexcept {
    field[0] = time.dwLowDateTime;
    field[1] = time.dwHighDateTime;
}

bool SameDrive(const std::wstring& a, const std::wstring& b) noexcept {
    return a.size() > 1 && b.size() > 1 && a[1] == L':' && b[1] == L':' &&
           std::towlower(a[0]) == std::towlower(b[0]);
}

// The record of object; raises InvalidParameter when its path does not fit. The drive
// letter of a file kept on its own drive is left out: the reader puts in the letter of
// the drive the container lies on, which may be mounted under another one later.
ObjectRecord RecordOf(const ContainerObject& object, const std::wstring& containerPath) {
    if (object.OriginalPath.size() >= kOriginalPathUnits) {
        throw InvalidParameter("'OriginalPath' is too long");
    }
    ObjectRecord record{};
    std::memcpy(record.Magic, kObjectMagic, sizeof record.Magic);
    record.Flags = (object.Curable ? kFlagCurable : 0) | (object.VerdictOne ? kFlagVerdictOne : 0) |
                   (object.HasFileInfo ? kFlagHasFileInfo : 0);
    record.ObjectType = static_cast<std::int32_t>(object.ObjectType);
    record.Size = object.Size;
    CopyText(record.OriginalPath, object.OriginalPath);
    if (object.OriginalPath.size() > 2 && SameDrive(object.OriginalPath, containerPath)) {
        record.OriginalPath[0] = u'?';
    }
    record.FileAttributes = object.FileAttributes;
    PutTime(record.FileCreationTime, object.FileCreationTime);
    PutTime(record.FileLastAccessTime, object.FileLastAccessTime);
    PutTime(record.FileLastWriteTime, object.FileLastWriteTime);
    return record;
}

} // namespace

CContainerWriter::CContainerWriter(const std::wstring& containerPath,
                                   const std::wstring& threatName, std::int32_t tag)
    : ContainerPath(containerPath), ThreatName(threatName), CreationTime(SecondsSince1970()),
      Tag(tag) {
    File.reset(::CreateFileW(Tavrix::ExtendedPath(containerPath).c_str(), GENERIC_WRITE, 0, nullptr,
                             CREATE_ALWAYS, 0, nullptr));
    if (!File) {
        throw std::runtime_error("Failed to create file");
    }
    ContainerHeader header{};
    std::memcpy(header.Magic, kHeaderMagic, sizeof header.Magic);
    header.Version = kContainerVersion;
    WriteExact(File.get(), &header, kHeaderLeadSize);
    if (threatName.size() >= kThreatNameUnits) {
        throw InvalidParameter("'ThreatName' is too long");
    }
    CopyText(header.ThreatName, threatName);
    header.CreationTime = CreationTime;
    header.Tag = tag;
    WriteExact(File.get(), reinterpret_cast<const char*>(&header) + kHeaderLeadSize,
               sizeof header - kHeaderLeadSize);
}

const ContainerObject& CContainerWriter::AddFile(const std::wstring& sourcePath,
                                                 AvCore::ObjectType objectType, bool curable,
                                                 bool verdictOne) {
    const std::uint64_t start = SeekFile(File.get(), 0, FILE_CURRENT);
    Tavrix::unique_hfile source(::CreateFileW(Tavrix::ExtendedPath(sourcePath).c_str(),
                                              GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                              0, nullptr));
    if (!source) {
        ThrowLastError("CreateFileW failed");
    }
    ContainerObject object;
    try {
        AppendObject(source.get(), sourcePath, objectType, curable, verdictOne, object);
    } catch (...) {
        LARGE_INTEGER back;
        back.QuadPart = static_cast<LONGLONG>(start);
        ::SetFilePointerEx(File.get(), back, nullptr, FILE_BEGIN);
        ::SetEndOfFile(File.get());
        throw;
    }
    object.DataOffset = start + sizeof(ObjectRecord);
    Objects.push_back(std::move(object));
    return Objects.back();
}

void CContainerWriter::AppendObject(HANDLE source, const std::wstring& sourcePath,
                                    AvCore::ObjectType objectType, bool curable, bool verdictOne,
                                    ContainerObject& object) {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(source, &size)) {
        ThrowLastError("GetFileSizeEx failed");
    }
    if (static_cast<std::uint64_t>(size.QuadPart) > kMaxContentSize) {
        throw QuarantineException("File is too big");
    }
    WIN32_FILE_ATTRIBUTE_DATA info{};
    if (!::GetFileAttributesExW(Tavrix::ExtendedPath(sourcePath).c_str(), GetFileExInfoStandard,
                                &info)) {
        ThrowLastError("GetFileAttributesExW failed");
    }
    object.ObjectType = objectType;
    object.OriginalPath = sourcePath;
    object.Size = static_cast<std::uint64_t>(size.QuadPart);
    object.Curable = curable;
    object.VerdictOne = verdictOne;
    object.HasFileInfo = true;
    object.FileAttributes = info.dwFileAttributes;
    object.FileCreationTime = info.ftCreationTime;
    object.FileLastAccessTime = info.ftLastAccessTime;
    object.FileLastWriteTime = info.ftLastWriteTime;

    const ObjectRecord record = RecordOf(object, ContainerPath);
    WriteExact(File.get(), &record, sizeof record);
    CopyScrambled(source, File.get(), object.Size);
}

void CContainerWriter::Flush() {
    if (!::FlushFileBuffers(File.get())) {
        ThrowLastError("FlushFileBuffers failed");
    }
}

} // namespace Quarantine
