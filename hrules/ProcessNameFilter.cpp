/*
 * Judges a program by its file name and folder. CaptureFolders fills one shared set of normalised
 * folder paths, which FilterProcessName and the auto-run rules read; it has to run before them,
 * and nothing here locks the set against a concurrent read. The filter tries names listed for any
 * folder, then system names outside their places, then programs lying directly in a shared folder.
 */
#include "ProcessNameFilter.h"

#include "PathText.h"

#include <windows.h>
#include <userenv.h>

#include <array>

namespace HRules {

namespace {

TCapturedFolders g_folders;

constexpr DWORD FolderBufferUnits = 4096;
using TFolderBuffer = std::array<wchar_t, FolderBufferUnits>;

// The text a folder source left in `buffer`; a result of 0 or one that does not
// fit the buffer is a failure.
std::wstring FolderFrom(const TFolderBuffer& buffer, UINT length) {
    // On success the length excludes the null character; for a short buffer it is the size needed,
    // hence 4096 or more is refused.
    if (length == 0 || length >= buffer.size()) {
        return {};
    }
    return std::wstring(Normalise(std::wstring_view(buffer.data(), length)).view());
}

// Whatever an environment variable left in the zeroed buffer.
std::wstring EnvironmentFolder(TFolderBuffer& buffer, const wchar_t* name) {
    // The buffer is reused, so without zeroing an unset variable would leave the previous folder's
    // path to be read.
    buffer.fill(L'\0');
    GetEnvironmentVariableW(name, buffer.data(), FolderBufferUnits);
    buffer.back() = L'\0';
    return std::wstring(Normalise(buffer.data()).view());
}

// True when the folder is none of the row's places. For PlaceWindowsDir, C:\WINDOWS gives false
// and C:\TEMP gives true.
bool PlaceHolds(int32_t place, std::wstring_view folder, const TCapturedFolders& dirs) {
    switch (place) {
    case PlaceSystemDirs:
        return folder != dirs.SystemDir && folder != dirs.SysWow64Dir;
    case PlaceWindowsDir:
        return folder != dirs.WindowsDir;
    case PlaceWindowsDirs:
        return folder != dirs.WindowsDir && folder != dirs.SystemDir && folder != dirs.SysWow64Dir;
    default:
        return false;
    }
}

// A folder that could not be captured is unknown and names no place.
bool IsKnownFolder(std::wstring_view folder, const std::wstring& captured) {
    return !captured.empty() && folder == captured;
}

} // namespace

const TCapturedFolders& CapturedFolders() noexcept {
    return g_folders;
}

void CaptureFolders() {
    TFolderBuffer buffer{};
    g_folders.SystemDir = FolderFrom(buffer, GetSystemDirectoryW(buffer.data(), FolderBufferUnits));
    g_folders.WindowsDir =
        FolderFrom(buffer, GetWindowsDirectoryW(buffer.data(), FolderBufferUnits));
    // Built from the Windows folder; the empty check avoids a bare \SYSWOW64.
    g_folders.SysWow64Dir =
        g_folders.WindowsDir.empty() ? std::wstring() : g_folders.WindowsDir + L"\\SYSWOW64";
    g_folders.AllUsersDir = EnvironmentFolder(buffer, L"ALLUSERSPROFILE");
    buffer.fill(L'\0');
    DWORD units = FolderBufferUnits;
    if (GetProfilesDirectoryW(buffer.data(), &units)) {
        buffer.back() = L'\0';
        g_folders.ProfilesDir = std::wstring(Normalise(buffer.data()).view());
    }
    g_folders.ProgramFilesDir = EnvironmentFolder(buffer, L"ProgramFiles");
}

TRuleOutcome FilterProcessName(std::wstring_view path) {
    // A drive, a backslash and a one-letter name already take four units, as in C:\A.
    if (path.size() < 4) {
        return {};
    }
    const TText name = Normalise(NamePart(path));
    if (name.empty() || FolderPart(path).empty()) {
        return {};
    }
    for (const MalNamesType& row : MalNames) {
        if (row.Name == name.view()) {
            return {row.Verdict, row.ThreatName};
        }
    }
    const TText folder = TrimmedFolder(path);
    if (folder.empty()) {
        return {};
    }
    const TCapturedFolders& dirs = g_folders;
    for (const SysNamesType& row : SysNames) {
        if (row.Name == name.view() && PlaceHolds(row.Place, folder, dirs)) {
            return {row.Verdict, row.ThreatName};
        }
    }
    // Whole folders are compared, so a program in a subfolder such as C:\PROGRAM FILES\APP does
    // not match.
    if (IsKnownFolder(folder, dirs.AllUsersDir) || IsKnownFolder(folder, dirs.ProfilesDir) ||
        IsKnownFolder(folder, dirs.ProgramFilesDir)) {
        return {OutcomeVerdict2, SharedFolderThreat};
    }
    return {};
}

} // namespace HRules
