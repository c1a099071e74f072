#include "RestorePlace.h"

#include <cwctype>

namespace Quarantine {
namespace {

bool IsSeparator(wchar_t c) noexcept {
    return c == L'\\' || c == L'/';
}

bool IsDriveLetter(wchar_t c) noexcept {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
}

bool HasDriveRoot(std::wstring_view path) noexcept {
    return path.size() >= 3 && IsDriveLetter(path[0]) && path[1] == L':' && IsSeparator(path[2]);
}

bool IsShare(std::wstring_view path) noexcept {
    return path.size() >= 3 && IsSeparator(path[0]) && IsSeparator(path[1]) &&
           !IsSeparator(path[2]) && path[2] != L'?' && path[2] != L'.';
}

bool SameLetter(wchar_t a, wchar_t b) noexcept {
    return std::towlower(a) == std::towlower(b);
}

// "\\?\X:\", "\\?\UNC\": the long forms of a drive path and of a share.
std::size_t PlainFormStart(std::wstring_view path) noexcept {
    if (path.size() < 4 || !IsSeparator(path[0]) || !IsSeparator(path[1]) || path[2] != L'?' ||
        !IsSeparator(path[3])) {
        return 0;
    }
    const std::wstring_view rest = path.substr(4);
    if (HasDriveRoot(rest)) {
        return 4;
    }
    if (rest.size() >= 4 && std::towupper(rest[0]) == L'U' && std::towupper(rest[1]) == L'N' &&
        std::towupper(rest[2]) == L'C' && IsSeparator(rest[3])) {
        return 7; // the separator in front of the server stays, as one half of "\\"
    }
    return 0;
}

} // namespace

const char* UnsafeOriginalPath(std::wstring_view path) noexcept {
    std::size_t start = PlainFormStart(path);
    if (start == 0 && path.size() >= 3 && IsSeparator(path[0]) &&
        (path[1] == L'?' ||
         ((path[1] == L'\\' || path[1] == L'/') && (path[2] == L'?' || path[2] == L'.')))) {
        return "Original path in a device form";
    }
    const std::wstring_view plain = path.substr(start);
    for (std::size_t i = 0; i < plain.size(); ++i) {
        if (plain[i] == L':' && !(i == 1 && (IsDriveLetter(plain[0]) || plain[0] == L'?'))) {
            return "Original path names a stream";
        }
    }
    for (std::size_t i = 0; i <= plain.size();) {
        std::size_t end = i;
        while (end < plain.size() && !IsSeparator(plain[end])) {
            ++end;
        }
        const std::wstring_view name = plain.substr(i, end - i);
        if (name == L"." || name == L"..") {
            return "Original path with a relative name";
        }
        i = end + 1;
    }
    return nullptr;
}

bool MayRestoreTo(std::wstring_view containerPath, std::wstring_view originalPath,
                  std::wstring_view destinationPath, DriveTypeQuery driveType) {
    if (!HasDriveRoot(destinationPath) && !IsShare(destinationPath)) {
        return false;
    }
    if (!HasDriveRoot(containerPath)) {
        return false;
    }
    const wchar_t own = containerPath[0];
    const wchar_t ownRoot[] = {own, L':', L'\\', L'\0'};
    const UINT ownType = driveType(ownRoot);
    if (ownType == DRIVE_FIXED) {
        if (originalPath.size() < 2 || originalPath[1] != L':' ||
            SameLetter(originalPath[0], own)) {
            return true; // a file of the drive itself, or of a share
        }
        const wchar_t root[] = {originalPath[0], L':', L'\\', L'\0'};
        const UINT type = driveType(root);
        if (type != DRIVE_FIXED && type != DRIVE_REMOVABLE) {
            return true; // kept here because its own drive has no store
        }
    }
    return HasDriveRoot(destinationPath) && SameLetter(destinationPath[0], own);
}

} // namespace Quarantine
