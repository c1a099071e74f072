/*
 * Converts between the UTF-8 of the host's files and output and the UTF-16 used inside, and writes
 * bytes to standard handles. Both conversions call the system twice, first for the size and then
 * for the text.
 */
#include "Utf8.h"

#include <windows.h>

#include <climits>

namespace HipsHost {

std::optional<std::wstring> FromUtf8(std::string_view bytes) {
    // The system call fails on a length of 0, which would make empty input look invalid.
    if (bytes.empty()) {
        return std::wstring();
    }
    if (bytes.size() > INT_MAX) {
        return std::nullopt;
    }
    const int size = static_cast<int>(bytes.size());
    const int units =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
    if (units <= 0) {
        return std::nullopt;
    }
    std::wstring text(static_cast<size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), size, text.data(), units);
    return text;
}

std::string ToUtf8(std::wstring_view text) {
    // A UTF-16 unit takes at most three bytes in UTF-8, so this limit keeps the size within an
    // int. Longer text gives an empty result.
    if (text.empty() || text.size() > INT_MAX / 4) {
        return {};
    }
    const int units = static_cast<int>(text.size());
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), units, nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text.data(), units, bytes.data(), size, nullptr, nullptr);
    }
    return bytes;
}

void WriteStd(unsigned long standardHandle, std::string_view bytes) noexcept {
    const HANDLE out = GetStdHandle(standardHandle);
    while (!bytes.empty() && out != nullptr && out != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(bytes.size() < 65536 ? bytes.size() : 65536);
        if (!WriteFile(out, bytes.data(), chunk, &written, nullptr) || written == 0) {
            return;
        }
        // A write may take fewer bytes than asked; the loop goes on with the rest. On failure the
        // remainder is dropped silently.
        bytes.remove_prefix(written);
    }
}

} // namespace HipsHost
