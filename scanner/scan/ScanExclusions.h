// Files and folders a scan leaves out of its walk and its count. Empty for the
// windows' tasks; a walk then tests nothing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class ScanExclusions {
public:
    // A file name pattern with the wildcards * and ?, matched against the name of every
    // file found in a folder, case-insensitively.
    void AddFilePattern(std::wstring_view pattern);
    // A folder pattern: with a backslash, slash or colon in it, a full path whose
    // folder and everything beneath it are left out; otherwise a folder name pattern
    // like a file pattern, matched against folders at every depth. Empty patterns and
    // "\" alone are ignored.
    void AddFolderPattern(std::wstring_view pattern);

    bool Empty() const noexcept {
        return files_.empty() && folderNames_.empty() && folderPaths_.empty();
    }
    // `path` is a full path; only its last component is matched.
    bool ExcludesFile(std::wstring_view path) const { return !files_.empty() && MatchesFile(path); }
    // `path` is the full path of a folder, without a trailing backslash.
    bool ExcludesFolder(std::wstring_view path) const {
        return !(folderNames_.empty() && folderPaths_.empty()) && MatchesFolder(path);
    }
    // The exclusions of a walk of the named folder `folder` (a full path): the folder
    // patterns that cover the folder itself (its path or a path above it, a name of it
    // or of a folder above it) are left out, so that a folder named as a target is
    // scanned whole; the others still apply below it.
    ScanExclusions Within(std::wstring_view folder) const;

private:
    bool MatchesFile(std::wstring_view path) const;
    bool MatchesFolder(std::wstring_view path) const;

    std::vector<std::wstring> files_;       // lower-cased
    std::vector<std::wstring> folderNames_; // lower-cased
    std::vector<std::wstring> folderPaths_; // lower-cased, backslashes, none trailing
};

// Whether `name` matches `pattern` (* any run of characters, ? one character), with
// both already lower-cased.
bool WildcardMatches(std::wstring_view pattern, std::wstring_view name) noexcept;
