// Where a kept copy may go back to. A container is input from whoever wrote the drive it
// lies on (a USB stick prepared elsewhere brings its own quarantine folder), so its
// original path is checked when it is read, and restores of a copy that the store did
// not keep there stay on the container's own drive.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace Quarantine {

using DriveTypeQuery = UINT(WINAPI*)(LPCWSTR rootPath);

// Why an original path read from a container is refused, or null when it may be used:
// a "." or ".." name, a device or namespace form ("\\.\", "\??\", "\\?\GLOBALROOT\"
// and every "\\?\" form but those of a drive or a share, which are read as their plain
// form), or a stream name (a ':' anywhere but after the drive letter).
const char* UnsafeOriginalPath(std::wstring_view path);

// Whether the container at containerPath (a path on a drive, "X:\...") holding a copy
// of originalPath may be restored to destinationPath. A copy the store keeps on a fixed
// drive for a file of that drive, of a share, or of a drive where it keeps no copies
// (network, optical, none at all) goes anywhere. Every other copy, those on removable
// drives and those naming another drive that has a store of its own, goes back onto
// the container's drive only. A destination that is not a full path is refused.
bool MayRestoreTo(std::wstring_view containerPath, std::wstring_view originalPath,
                  std::wstring_view destinationPath, DriveTypeQuery driveType);

} // namespace Quarantine
