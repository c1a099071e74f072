// Which file a path names: its volume and file index, the same for every name of one file
// (another letter case, a short name, a hard link).
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <tuple>

struct FileIdentity {
    DWORD volume = 0;
    DWORD indexHigh = 0;
    DWORD indexLow = 0;
    bool operator<(const FileIdentity& other) const noexcept {
        return std::tie(volume, indexHigh, indexLow) <
               std::tie(other.volume, other.indexHigh, other.indexLow);
    }
};

// Nothing when the file or folder cannot be opened to be asked.
std::optional<FileIdentity> IdentityOf(const std::wstring& path);
