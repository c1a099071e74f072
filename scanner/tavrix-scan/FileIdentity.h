// Which name of which file a path gives: its volume and file index, and its long path in
// lower case. Another letter case or a short name of a path gives the same; a hard link
// (another name of the same file) does not, since each name is reported on its own.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

// The long form of every component of path, in lower case: the same for every letter case
// and short form of one name.
std::wstring LowerLongName(const std::wstring& path);

// The volume and file index of what path names; nothing when it cannot be opened to be
// asked.
struct FileIndex {
    DWORD volume = 0;
    DWORD indexHigh = 0;
    DWORD indexLow = 0;
    bool operator==(const FileIndex& other) const noexcept {
        return volume == other.volume && indexHigh == other.indexHigh && indexLow == other.indexLow;
    }
};
std::optional<FileIndex> IndexOf(const std::wstring& path);

// Leaves out of full paths, in place and in their order, every repeat of one name of one
// file. Two paths are one name of one file when their long lower-case forms are equal and
// they lead to the same volume and file index. The file system is asked for the index only
// when two paths' forms are equal (asking it costs far more than the name), so a long list
// of distinct files costs one name each.
void LeaveOutRepeatedNames(std::vector<std::wstring>& paths);
