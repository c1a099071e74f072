/*
 * Answers questions about paths from file attributes and drive types. FileExists and LastWriteDay
 * both go through FileData, so a folder, an empty or overlong path and a failed query all count as
 * no file.
 */
#include "FileTests.h"

#include "Text.h"

#include <windows.h>

#include <optional>
#include <string>

namespace HRules {

namespace {

// Longest path the file system functions accept; longer ones name no file.
constexpr size_t MaxPathUnits = 32767;

std::optional<WIN32_FILE_ATTRIBUTE_DATA> FileData(std::wstring_view path) {
    if (path.empty() || path.size() > MaxPathUnits) {
        return std::nullopt;
    }
    // A view need not end in a null character, which the system call requires.
    const TText terminated(path);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(terminated.c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return std::nullopt;
    }
    return data;
}

} // namespace

bool FileExists(std::wstring_view path) {
    return FileData(path).has_value();
}

FileDay LastWriteDay(std::wstring_view path) {
    const auto data = FileData(path);
    SYSTEMTIME utc{};
    SYSTEMTIME written{};
    // File times are in UTC, the day wanted is local: at UTC+2, a write at 23:30 on the 4th
    // belongs to the 5th.
    if (!data || !FileTimeToSystemTime(&data->ftLastWriteTime, &utc) ||
        !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &written)) {
        return FileDay::Missing;
    }
    SYSTEMTIME now{};
    GetLocalTime(&now);
    const bool today =
        written.wYear == now.wYear && written.wMonth == now.wMonth && written.wDay == now.wDay;
    return today ? FileDay::Today : FileDay::Earlier;
}

bool IsRemovableDrive(std::wstring_view drive) {
    if (drive.empty() || drive.size() > MaxPathUnits) {
        return false;
    }
    std::wstring root(drive);
    // GetDriveTypeW expects a root with its trailing backslash, so E: becomes E:\.
    root += L'\\';
    return GetDriveTypeW(root.c_str()) == DRIVE_REMOVABLE;
}

} // namespace HRules
