// Which name of which file a path gives: its volume and file index, and its long path in
// lower case. Another letter case or a short name of a path gives the same; a hard link
// (another name of the same file) does not, since each name is reported on its own.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <tuple>

struct FileIdentity {
    DWORD volume = 0;
    DWORD indexHigh = 0;
    DWORD indexLow = 0;
    std::wstring name;
    bool operator<(const FileIdentity& other) const noexcept {
        return std::tie(volume, indexHigh, indexLow, name) <
               std::tie(other.volume, other.indexHigh, other.indexLow, other.name);
    }
};

// Nothing when the file or folder cannot be opened to be asked.
std::optional<FileIdentity> IdentityOf(const std::wstring& path);
