/*
 * Builds the inputs of the quarantine tests and reads results back. Containers are assembled as
 * plain byte strings: a 148-byte header, a 4144-byte record, then the content exactly as passed,
 * so a caller wanting readable content after a restore applies Scrambled first. Files are made
 * through the Windows API, and several failures there throw, which stops a test whose setup is
 * incomplete. The drive queries and ClearQuarantineFolders cover the same four letters, so the
 * folders a test may fill are the ones removed.
 */
#include "QuarantineTestSupport.h"

#include "ContainerFormat.h"
#include "TestSupport.h"

#include <chrono>
#include <cstring>
#include <stdexcept>

namespace QuarantineTest {
namespace {

// The type of value sets the width of the field, so callers pass the exact integer type; the bytes
// must already reach offset + sizeof value.
template <typename T>
void Put(std::string& bytes, std::size_t offset, T value) {
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

// Writes no terminator and checks no length: the zero-filled buffer ends the text, and the caller
// keeps it within its field.
void PutText(std::string& bytes, std::size_t offset, const std::wstring& text) {
    std::memcpy(bytes.data() + offset, text.data(), text.size() * sizeof(wchar_t));
}

FILETIME FromTicks(std::uint64_t ticks) {
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(ticks);
    time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return time;
}

} // namespace

UINT WINAPI NoFixedDrive(LPCWSTR) {
    return DRIVE_NO_ROOT_DIR;
}

UINT WINAPI TestDrivesOnly(LPCWSTR root) {
    switch (towlower(root[0])) {
    case L'd':
    case L'e':
    case L'f':
    case L'n':
        return GetDriveTypeW(root);
    default:
        return DRIVE_NO_ROOT_DIR;
    }
}

std::wstring FolderOf(wchar_t drive) {
    return std::wstring(1, drive) + L":\\TVR.QUAR";
}

void ClearQuarantineFolders() {
    for (wchar_t drive : {L'D', L'E', L'F', L'N'}) {
        TestSupport::RemoveTree(FolderOf(drive));
    }
}

std::string HeaderBytes(const std::wstring& threatName, std::int64_t creationTime,
                        std::int32_t tag) {
    // The name field runs from 8 to 136, 64 wide characters, so a terminated name has at most 63.
    std::string bytes(148, '\0');
    std::memcpy(bytes.data(), "TVXQUAR\x01", 8);
    PutText(bytes, 8, threatName);
    Put(bytes, 136, creationTime);
    Put(bytes, 144, tag);
    return bytes;
}

std::string RecordBytes(std::uint8_t flags, std::int32_t objectType, std::uint64_t size,
                        const std::wstring& originalPath) {
    // The path field runs from 20 to 4116, 2048 wide characters. The 24 bytes after the attributes
    // stay zero.
    std::string bytes(4144, '\0');
    std::memcpy(bytes.data(), "QUAROBJ", 7);
    bytes[7] = static_cast<char>(flags);
    Put(bytes, 8, objectType);
    Put(bytes, 12, size);
    PutText(bytes, 20, originalPath);
    Put(bytes, 4116, static_cast<std::uint32_t>(FILE_ATTRIBUTE_ARCHIVE));
    return bytes;
}

std::string ContainerBytes(const std::wstring& originalPath, const std::string& content,
                           std::int64_t creationTime, std::int32_t type) {
    return HeaderBytes(L"Test.Threat", creationTime, 100) +
           RecordBytes(4, type, content.size(), originalPath) + content;
}

// XOR with one key byte is its own inverse, so a second call gives the plain bytes back.
std::string Scrambled(std::string bytes) {
    for (char& b : bytes) {
        b = static_cast<char>(b ^ static_cast<char>(Quarantine::kContainerKey));
    }
    return bytes;
}

std::uint32_t U32(const std::string& bytes, std::size_t offset) {
    std::uint32_t value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

std::uint64_t U64(const std::string& bytes, std::size_t offset) {
    std::uint64_t value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

std::wstring Utf16(const std::string& bytes, std::size_t offset, std::size_t units) {
    std::wstring text(units, L'\0');
    std::memcpy(text.data(), bytes.data() + offset, units * sizeof(wchar_t));
    return text;
}

void MakeFile(const std::wstring& path, const std::string& content, DWORD attributes,
              std::uint64_t creation, std::uint64_t access, std::uint64_t write) {
    // A read-only file left at this path would refuse the write below. The result is ignored
    // because the file may not exist yet.
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    TestSupport::WriteBytes(path, content);
    if (creation != 0) {
        HANDLE file =
            CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        const FILETIME c = FromTicks(creation), a = FromTicks(access), w = FromTicks(write);
        const BOOL ok = SetFileTime(file, &c, &a, &w);
        CloseHandle(file);
        if (!ok) {
            throw std::runtime_error("cannot set the times of a test file");
        }
    }
    if (attributes != 0 && !SetFileAttributesW(path.c_str(), attributes)) {
        throw std::runtime_error("cannot set the attributes of a test file");
    }
}

void MakeZeroFile(const std::wstring& path, std::uint64_t size) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(size);
    // Moving the end of the file allocates the length without writing data, and the system reads
    // the unwritten range as zeros.
    const BOOL ok = file != INVALID_HANDLE_VALUE &&
                    SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
    CloseHandle(file);
    if (!ok) {
        throw std::runtime_error("cannot make a large test file");
    }
}

WIN32_FILE_ATTRIBUTE_DATA InfoOf(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA info{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &info)) {
        throw std::runtime_error("no attributes for " + TestSupport::Narrow(path));
    }
    return info;
}

std::uint64_t Ticks(const FILETIME& time) {
    // The cast must come before the shift, since shifting a 32-bit value by 32 is undefined.
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// The length must exceed that of folder by at least 2, as the subtractions are unsigned. With a
// folder of 10 and a length of 300, 290 are left, so one directory adds 201 and makes 211; the
// last name then gets 300 - 211 - 1 = 88 characters. Directories that already exist are reused.
std::wstring LongFilePath(const std::wstring& folder, std::size_t length) {
    std::wstring path = folder;
    // Folders of 200 characters until one last name (at most 255) can make up the rest.
    while (length - path.size() > 1 + 255) {
        path += L'\\' + std::wstring(200, L'd');
        if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
            throw std::runtime_error("cannot make a long test path");
        }
    }
    const std::size_t rest = length - path.size() - 1;
    return path + L'\\' + std::wstring(rest, L'f');
}

std::int64_t Now() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

bool WaitIdle(const Quarantine::CQuarantine& store) {
    return TestSupport::WaitFor([&store] { return store.IsIdle(); });
}

AvCore::Threat ThreatFor(const std::wstring& path, const std::wstring& name) {
    AvCore::Threat threat;
    threat.name = name;
    threat.path = path;
    threat.type = AvCore::ObjectType::File;
    threat.curable = true;
    threat.verdictOne = false;
    return threat;
}

} // namespace QuarantineTest
