// The folders a walk is inside of, so that it never follows a link back into one of
// them. Folders are told apart by identity (volume serial number and file index), not
// by their path text; identities are read only when the walk meets a link, so a tree
// without links costs nothing.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

class DescentPath {
public:
    // Holds one entered folder for as long as the walk is inside it.
    class Level {
    public:
        Level(DescentPath& path, std::size_t length) : path_(path) {
            path_.levels_.push_back({length, {}, false});
        }
        Level(const Level&) = delete;
        Level& operator=(const Level&) = delete;
        ~Level() { path_.levels_.pop_back(); }

    private:
        DescentPath& path_;
    };

    // Whether the folder at `path` is one of the entered folders. The text of every
    // entered folder is the first `length` characters of `path` (the walk's one path
    // buffer). A folder whose identity cannot be read is not one of them.
    bool LeadsBack(const std::wstring& path);

private:
    struct Identity {
        DWORD volume = 0;
        DWORD indexHigh = 0;
        DWORD indexLow = 0;
        bool operator==(const Identity&) const = default;
    };
    struct Entered {
        std::size_t length;
        Identity identity;
        bool read;          // the identity was looked up
        bool known = false; // and it could be read
    };

    static bool ReadIdentity(const std::wstring& path, Identity& out);

    std::vector<Entered> levels_;
};
