/*
 * Converts Windows paths between the plain form and the extended form that starts with \\?\, and
 * makes relative paths full. Tidy is the shared core: it writes the root with the prefix its
 * caller chose, then AppendNames adds the other names, collapsing separators and resolving dots.
 * ExtendedPath passes it the extended prefixes; ExactFullPath passes plain ones after putting a
 * current folder or root in front where needed. Names are copied as they stand, whereas
 * GetFullPathNameW would drop trailing dots and spaces.
 */
#include "ExtendedPath.h"

#include <windows.h>

namespace Tavrix {
namespace {

constexpr std::wstring_view kExtendedPrefix = L"\\\\?\\";
constexpr std::wstring_view kExtendedUnc = L"\\\\?\\UNC\\";

bool IsSeparator(wchar_t c) noexcept {
    return c == L'\\' || c == L'/';
}

bool IsDriveLetter(wchar_t c) noexcept {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
}

// Folds only the letters a to z, which covers the prefixes and does not depend on the locale.
bool StartsWithNoCase(std::wstring_view text, std::wstring_view start) noexcept {
    if (text.size() < start.size()) {
        return false;
    }
    for (std::size_t i = 0; i < start.size(); ++i) {
        wchar_t a = text[i];
        wchar_t b = start[i];
        if (a >= L'a' && a <= L'z') {
            a = static_cast<wchar_t>(a - L'a' + L'A');
        }
        if (b >= L'a' && b <= L'z') {
            b = static_cast<wchar_t>(b - L'a' + L'A');
        }
        if (a != b) {
            return false;
        }
    }
    return true;
}

// Appends the names of rest to out, whose first rootLength characters are the root
// (ending without a separator); "." goes, ".." takes the last name off.
void AppendNames(std::wstring& out, std::size_t rootLength, std::wstring_view rest) {
    std::size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && IsSeparator(rest[i])) {
            ++i;
        }
        const std::size_t start = i;
        while (i < rest.size() && !IsSeparator(rest[i])) {
            ++i;
        }
        const std::wstring_view name = rest.substr(start, i - start);
        if (name.empty() || name == L".") {
            continue;
        }
        if (name == L"..") {
            // With C:\a\b in out and a root length of 2, the cut at 4 leaves C:\a and the next one
            // leaves C:. A further ".." changes nothing, so a path cannot climb above its root.
            const std::size_t cut = out.rfind(L'\\');
            if (out.size() > rootLength && cut != std::wstring::npos && cut >= rootLength) {
                out.resize(cut);
            }
            continue;
        }
        out += L'\\';
        out += name;
    }
}

// The tidied form of a full plain path with the root written as prefix + root text.
// Returns false for a path that is not full.
bool Tidy(std::wstring_view path, std::wstring_view drivePrefix, std::wstring_view sharePrefix,
          std::wstring& out) {
    std::wstring_view rest;
    if (HasDriveRoot(path)) {
        out.reserve(drivePrefix.size() + path.size() + 1);
        out.assign(drivePrefix);
        out += path[0];
        out += L':';
        // Drops the letter, the colon and one separator; the root is written without a separator
        // because AppendNames puts one before each name.
        rest = path.substr(3);
    } else if (IsSharePath(path)) {
        // The server and the share name are the root.
        std::size_t server = 2;
        std::size_t end = server;
        while (end < path.size() && !IsSeparator(path[end])) {
            ++end;
        }
        std::size_t share = end;
        while (share < path.size() && IsSeparator(path[share])) {
            ++share;
        }
        std::size_t shareEnd = share;
        while (shareEnd < path.size() && !IsSeparator(path[shareEnd])) {
            ++shareEnd;
        }
        out.reserve(sharePrefix.size() + path.size() + 1);
        // With the extended prefix, \\srv\share\x gets the root \\?\UNC\srv\share, which ".."
        // cannot shorten. A server without a share is accepted as a root by itself.
        out.assign(sharePrefix);
        out += path.substr(server, end - server);
        if (shareEnd > share) {
            out += L'\\';
            out += path.substr(share, shareEnd - share);
        }
        rest = path.substr(shareEnd);
    } else {
        return false;
    }
    const std::size_t rootLength = out.size();
    AppendNames(out, rootLength, rest);
    // A bare root needs its backslash, since C: alone means the current folder of that drive.
    // Otherwise a final separator is kept only if the input had one.
    if (out.size() == rootLength || (!path.empty() && IsSeparator(path.back()))) {
        out += L'\\';
    }
    return true;
}

std::wstring CurrentFolder() {
    // The first call returns the size with the terminator, the second the length without it. A
    // length that is not below size means the folder grew longer between the calls, and the result
    // is then empty, as on failure.
    const DWORD size = ::GetCurrentDirectoryW(0, nullptr);
    std::wstring folder(size, L'\0');
    const DWORD length = size == 0 ? 0 : ::GetCurrentDirectoryW(size, folder.data());
    folder.resize(length < size ? length : 0);
    return PlainPath(folder);
}

// The current folder of drive (a letter and ':').
std::wstring CurrentFolderOf(std::wstring_view drive) {
    const std::wstring name(drive);
    wchar_t* part = nullptr;
    const DWORD size = ::GetFullPathNameW(name.c_str(), 0, nullptr, &part);
    std::wstring folder(size, L'\0');
    const DWORD length =
        size == 0 ? 0 : ::GetFullPathNameW(name.c_str(), size, folder.data(), &part);
    folder.resize(length < size ? length : 0);
    return folder.empty() ? name + L'\\' : folder;
}

// The root of a full plain path: "X:" or "\\server\share".
std::wstring_view RootOf(std::wstring_view full) noexcept {
    if (full.size() >= 2 && IsDriveLetter(full[0]) && full[1] == L':') {
        return full.substr(0, 2);
    }
    if (IsSharePath(full)) {
        std::size_t end = 2;
        // Each pass takes separators and then one name, so \\srv\share\dir gives \\srv\share.
        for (int part = 0; part < 2; ++part) {
            while (end < full.size() && IsSeparator(full[end])) {
                ++end;
            }
            while (end < full.size() && !IsSeparator(full[end])) {
                ++end;
            }
        }
        return full.substr(0, end);
    }
    return {};
}

} // namespace

bool HasDriveRoot(std::wstring_view path) noexcept {
    return path.size() >= 3 && IsDriveLetter(path[0]) && path[1] == L':' && IsSeparator(path[2]);
}

bool IsSharePath(std::wstring_view path) noexcept {
    return path.size() >= 3 && IsSeparator(path[0]) && IsSeparator(path[1]) &&
           !IsSeparator(path[2]) && path[2] != L'?' && path[2] != L'.';
}

bool IsNamespacePath(std::wstring_view path) noexcept {
    return path.size() >= 4 && IsSeparator(path[0]) &&
           ((IsSeparator(path[1]) && (path[2] == L'?' || path[2] == L'.')) ||
            (path[1] == L'?' && path[2] == L'?')) &&
           IsSeparator(path[3]);
}

std::wstring ExtendedPath(std::wstring_view path) {
    std::wstring out;
    // A path that is not full comes back unchanged, so a relative one has to go through
    // ExactFullPath first.
    if (IsNamespacePath(path) || !Tidy(path, kExtendedPrefix, kExtendedUnc, out)) {
        return std::wstring(path);
    }
    return out;
}

std::wstring PlainPath(std::wstring_view path) {
    if (StartsWithNoCase(path, kExtendedUnc)) {
        return L"\\\\" + std::wstring(path.substr(kExtendedUnc.size()));
    }
    if (path.size() >= 6 && path.substr(0, 4) == kExtendedPrefix && HasDriveRoot(path.substr(4))) {
        return std::wstring(path.substr(4));
    }
    return std::wstring(path);
}

std::wstring ExactFullPath(std::wstring_view given) {
    const std::wstring plain = PlainPath(given);
    const std::wstring_view path = plain;
    if (IsNamespacePath(path)) {
        return plain;
    }
    std::wstring full;
    if (HasDriveRoot(path) || IsSharePath(path)) {
        full = plain;
    } else if (path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == L':') {
        // With D:\work current on D:, the input D:x becomes D:\work\x. If the current folder is a
        // root, the doubled separator is collapsed by Tidy.
        full = CurrentFolderOf(path.substr(0, 2)) + L'\\' + std::wstring(path.substr(2));
    } else if (!path.empty() && IsSeparator(path[0])) {
        // The input brings its own leading separator, so \x needs only C: or \\srv\share in front.
        full = std::wstring(RootOf(CurrentFolder())) + plain;
    } else {
        full = CurrentFolder() + L'\\' + plain;
    }
    std::wstring out;
    // If the current folder could not be read, full has no root and Tidy refuses it; the caller
    // then gets the plain input back, still relative.
    if (!Tidy(full, L"", L"\\\\", out)) {
        return plain;
    }
    return out;
}

} // namespace Tavrix
