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
        if (lower.size() >= prefix.size() && lower.compare(0, prefix.size(), prefix) == 0 &&
            (lower.size() == prefix.size() || lower[prefix.size()] == L'\\')) {
            return true;
        }
    }
    return false;
}
