// Paths as the file system takes them exactly as written. Windows trims the dots and
// blanks at the end of a name and refuses paths beyond MAX_PATH unless a path comes in
// the "\\?\" form: "\\?\X:\..." for a drive, "\\?\UNC\server\share\..." for a share.
// Programs keep paths in their plain form (shown, stored, compared) and hand the
// extended form to every file-system call.
#pragma once

#include <string>
#include <string_view>

namespace Tavrix {

// "X:\" (or "X:/") in front.
bool HasDriveRoot(std::wstring_view path) noexcept;
// Two separators and a server name in front: "\\server\...".
bool IsSharePath(std::wstring_view path) noexcept;
// "\\?\", "\\.\" or "\??\" in front ('/' counting as '\'): a form that names a
// namespace of the system rather than a drive or a share.
bool IsNamespacePath(std::wstring_view path) noexcept;

// The "\\?\" form of a full path, with '/' read as '\', doubled separators and "."
// components dropped and ".." components resolved (never above the drive root or the
// share), and every name kept exactly. A path already in a "\\?\", "\\.\" or "\??\"
// form, and a path that is not full, come back unchanged.
std::wstring ExtendedPath(std::wstring_view path);

// The plain form of an extended path of a drive or share ("\\?\X:\..." to "X:\...",
// "\\?\UNC\server\..." to "\\server\..."); any other path unchanged.
std::wstring PlainPath(std::wstring_view path);

// A path made full against the current folder (of its drive, when it names one) in
// plain form, tidied as ExtendedPath tidies it and with every name kept exactly, where
// GetFullPathNameW would trim "name. " to "name". A trailing separator stays. Device and
// other namespace forms ("\\.\", "\\?\GLOBALROOT\") come back unchanged.
std::wstring ExactFullPath(std::wstring_view path);

} // namespace Tavrix
