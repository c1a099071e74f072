#include "RestorePlace.h"

#include "ExtendedPath.h"

#include <cwctype>

namespace Quarantine {
namespace {

bool IsSeparator(wchar_t c) noexcept {
    return c == L'\\' || c == L'/';
}

bool SameLetter(wchar_t a, wchar_t b) noexcept {
    return std::towlower(a) == std::towlower(b);
}

} // namespace

const char* UnsafeOriginalPath(std::wstring_view path) {
    const std::wstring plain = Tavrix::PlainPath(path);
    if (Tavrix::IsNamespacePath(plain)) {
        return "Original path in a device form";
    }
    const bool drive = plain.size() >= 2 && plain[1] == L':';
    if (plain.find(L':', drive ? 2 : 0) != std::wstring::npos) {
        return "Original path names a stream";
    }
    for (std::size_t i = 0; i <= plain.size();) {
        std::size_t end = i;
        while (end < plain.size() && !IsSeparator(plain[end])) {
            ++end;
        }
        const std::wstring_view name = std::wstring_view(plain).substr(i, end - i);
        if (name == L"." || name == L"..") {
            return "Original path with a relative name";
        }
        i = end + 1;
    }
    return nullptr;
}

bool MayRestoreTo(std::wstring_view containerPath, std::wstring_view originalPath,
                  std::wstring_view destinationPath, DriveTypeQuery driveType) {
    if (!Tavrix::HasDriveRoot(destinationPath) && !Tavrix::IsSharePath(destinationPath)) {
        return false;
    }
    if (!Tavrix::HasDriveRoot(containerPath)) {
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
    return Tavrix::HasDriveRoot(destinationPath) && SameLetter(destinationPath[0], own);
}

} // namespace Quarantine
