// Installation packages of the phone system's releases 3 to 6: a file header of three UIDs
// (the application's, the release's 0x1000006D or 0x10003A12, and 0x10000419), a
// checksum UID and counts and pointers, then file records naming each file's target and
// pointing at its data (for each language where a record has several), zlib-compressed in
// release 6 unless the header's no-compression option is set. Each file is an inner object
// named by its target path (drive left out); a component package inside is a package in
// turn.
#pragma once

#include "formats/Container.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace Quorin {

// A package's target path as an inner object's name: backslashes made '/', control
// characters left out, the drive ("!:", "C:") and leading slashes taken off
// ("!:\sys\bin\x.exe" is "sys/bin/x.exe"). Both package formats name files so.
std::wstring PackageTargetPath(const std::wstring& target);

bool LooksLikeSis(const std::uint8_t* data, std::size_t size);

ArchiveWalk WalkSis(ArchiveBytes& bytes, MemberSink& sink);

} // namespace Quorin
