#include "ScanFilter.h"

namespace {

std::wstring_view LastComponent(std::wstring_view path) noexcept {
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring_view::npos ? path : path.substr(slash + 1);
}

wchar_t LowerAscii(wchar_t c) noexcept {
    return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

// Whether `text` holds `extension` lower-cased and followed by a dot, at `at`.
bool MatchesAt(std::wstring_view text, size_t at, std::wstring_view extension) noexcept {
    for (size_t i = 0; i < extension.size(); ++i) {
        if (text[at + i] != LowerAscii(extension[i])) {
            return false;
        }
    }
    return text[at + extension.size()] == L'.';
}

} // namespace

bool ExtensionMatches(std::wstring_view extensions, std::wstring_view path) noexcept {
    if (extensions.empty()) {
        return true;
    }
    std::wstring_view name = LastComponent(path);
    size_t dot = name.rfind(L'.');
    if (dot == std::wstring_view::npos) {
        return true;
    }
    std::wstring_view extension = name.substr(dot);
    // The key is the extension plus one dot.
    if (extension.size() + 1 > extensions.size()) {
        return false;
    }
    for (size_t at = 0; at + extension.size() < extensions.size(); ++at) {
        if (MatchesAt(extensions, at, extension)) {
            return true;
        }
    }
    return false;
}

bool ExtensionMatches(const AvScanTask& task, std::wstring_view path) noexcept {
    return ExtensionMatches(task.extensions, path);
}
