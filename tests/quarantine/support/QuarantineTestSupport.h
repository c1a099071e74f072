// Helpers for the quarantine tests: drive type answers, raw container bytes, files with
// chosen attributes and times, long paths.
#pragma once

#include "Quarantine.h"

#include <windows.h>

#include <cstdint>
#include <string>

namespace QuarantineTest {

// Drive type queries that report only the given letters as fixed.
template <wchar_t... Letters>
UINT WINAPI FixedOnly(LPCWSTR root) {
    const wchar_t letter = static_cast<wchar_t>(towlower(root[0]));
    return ((letter == Letters) || ...) ? DRIVE_FIXED : DRIVE_NO_ROOT_DIR;
}
UINT WINAPI NoFixedDrive(LPCWSTR root);
// The system's answer for the test drives D:, E: (fixed), F: (removable) and N:
// (network); no other drive exists (no test reads or writes quarantine on C:).
UINT WINAPI TestDrivesOnly(LPCWSTR root);

// Removes the quarantine folders of D:, E:, F: and N:.
void ClearQuarantineFolders();
// X:\TVR.QUAR
std::wstring FolderOf(wchar_t drive);

// Raw pieces of a container.
std::string HeaderBytes(const std::wstring& threatName, std::int64_t creationTime,
                        std::int32_t tag);
std::string RecordBytes(std::uint8_t flags, std::int32_t objectType, std::uint64_t size,
                        const std::wstring& originalPath);
// A header followed by one record and size content bytes (already scrambled).
std::string ContainerBytes(const std::wstring& originalPath, const std::string& content,
                           std::int64_t creationTime = 1000, std::int32_t type = 1);

// bytes combined with the container key, as the content of a container holds them.
std::string Scrambled(std::string bytes);

// Little-endian reads from raw bytes.
std::uint32_t U32(const std::string& bytes, std::size_t offset);
std::uint64_t U64(const std::string& bytes, std::size_t offset);
std::wstring Utf16(const std::string& bytes, std::size_t offset, std::size_t units);

// A file with the given content, times and attributes (times: 100-ns ticks).
void MakeFile(const std::wstring& path, const std::string& content, DWORD attributes = 0,
              std::uint64_t creation = 0, std::uint64_t access = 0, std::uint64_t write = 0);
// A file of size bytes, all zero, made without writing them.
void MakeZeroFile(const std::wstring& path, std::uint64_t size);
WIN32_FILE_ATTRIBUTE_DATA InfoOf(const std::wstring& path);
std::uint64_t Ticks(const FILETIME& time);

// A file path of exactly length characters below folder, creating the folders on the way.
std::wstring LongFilePath(const std::wstring& folder, std::size_t length);

// The clock as a container's CreationTime counts: seconds since 1970, UTC.
std::int64_t Now();

// Waits until the store has no loader running.
bool WaitIdle(const Quarantine::CQuarantine& store);

// A threat record for the file at path.
AvCore::Threat ThreatFor(const std::wstring& path, const std::wstring& name = L"Trojan.Test");

} // namespace QuarantineTest
