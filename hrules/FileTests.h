// File-system tests the rules make on the paths of an event.
#pragma once

#include <string_view>

namespace HRules {

enum class FileDay {
    Missing, // no such file, a folder, or its times unreadable
    Today,   // last written on the current local calendar day
    Earlier, // last written on another day
};

// The path names an existing object that is not a folder.
bool FileExists(std::wstring_view path);
FileDay LastWriteDay(std::wstring_view path);
inline bool IsFileOfToday(std::wstring_view path) {
    return LastWriteDay(path) == FileDay::Today;
}
// The drive (as DrivePart gives it) is of the removable type.
bool IsRemovableDrive(std::wstring_view drive);

} // namespace HRules
