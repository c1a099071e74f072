#include "ScanExclusions.h"

#include <windows.h>

namespace {

// Lower case as the file system compares names; kernel32 only, so that a program that
// needs nothing of user32 does not load it.
std::wstring Lower(std::wstring_view text) {
    std::wstring lower(text);
    if (!lower.empty()) {
        LCMapStringW(LOCALE_INVARIANT, LCMAP_LOWERCASE, text.data(), static_cast<int>(text.size()),
                     lower.data(), static_cast<int>(lower.size()));
    }
    return lower;
}

// Whether the lower-cased folder path is prefix itself or lies below it.
bool IsAtOrBelow(std::wstring_view path, std::wstring_view prefix) noexcept {
    return path.size() >= prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
           (path.size() == prefix.size() || path[prefix.size()] == L'\\');
}

std::wstring_view LastComponent(std::wstring_view path) noexcept {
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring_view::npos ? path : path.substr(slash + 1);
}

} // namespace

bool WildcardMatches(std::wstring_view pattern, std::wstring_view name) noexcept {
    // Greedy match with one backtrack point: the last star seen.
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t star = std::wstring_view::npos;
    std::size_t resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == L'?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == L'*') {
            star = p++;
            resume = n;
        } else if (star != std::wstring_view::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == L'*') {
        ++p;
    }
    return p == pattern.size();
}

void ScanExclusions::AddFilePattern(std::wstring_view pattern) {
    if (!pattern.empty()) {
        files_.push_back(Lower(pattern));
    }
}

void ScanExclusions::AddFolderPattern(std::wstring_view pattern) {
    std::wstring lower = Lower(pattern);
    for (wchar_t& c : lower) {
        if (c == L'/') {
            c = L'\\';
        }
    }
    const bool isPath = lower.find_first_of(L"\\:") != std::wstring::npos;
    while (!lower.empty() && lower.back() == L'\\') {
        lower.pop_back();
    }
    if (lower.empty()) {
        return;
    }
    (isPath ? folderPaths_ : folderNames_).push_back(std::move(lower));
}

bool ScanExclusions::MatchesFile(std::wstring_view path) const {
    const std::wstring name = Lower(LastComponent(path));
    for (const auto& pattern : files_) {
        if (WildcardMatches(pattern, name)) {
            return true;
        }
    }
    return false;
}

bool ScanExclusions::MatchesFolder(std::wstring_view path) const {
    const std::wstring lower = Lower(path);
    const std::wstring_view name = LastComponent(lower);
    for (const auto& pattern : folderNames_) {
        if (WildcardMatches(pattern, name)) {
            return true;
        }
    }
    for (const auto& prefix : folderPaths_) {
        if (IsAtOrBelow(lower, prefix)) {
            return true;
        }
    }
    return false;
}

ScanExclusions ScanExclusions::Within(std::wstring_view folder) const {
    ScanExclusions within;
    within.files_ = files_;
    if (folderNames_.empty() && folderPaths_.empty()) {
        return within;
    }
    std::wstring lower = Lower(folder);
    for (wchar_t& c : lower) {
        if (c == L'/') {
            c = L'\\';
        }
    }
    while (!lower.empty() && lower.back() == L'\\') {
        lower.pop_back();
    }
    // The names of the folder and of the folders above it; the drive or share is none.
    std::vector<std::wstring_view> names;
    for (std::size_t start = 0; start < lower.size();) {
        std::size_t end = lower.find(L'\\', start);
        if (end == std::wstring::npos) {
            end = lower.size();
        }
        const std::wstring_view name = std::wstring_view(lower).substr(start, end - start);
        if (!name.empty() && name.back() != L':') {
            names.push_back(name);
        }
        start = end + 1;
    }
    for (const auto& pattern : folderNames_) {
        bool covers = false;
        for (const std::wstring_view name : names) {
            covers = covers || WildcardMatches(pattern, name);
        }
        if (!covers) {
            within.folderNames_.push_back(pattern);
        }
    }
    for (const auto& prefix : folderPaths_) {
        if (!IsAtOrBelow(lower, prefix)) {
            within.folderPaths_.push_back(prefix);
        }
    }
    return within;
}
