#include "PrintableText.h"

#include <windows.h>

namespace {

bool IsControl(wchar_t c) noexcept {
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0);
}

} // namespace

std::wstring Printable(std::wstring_view text) {
    std::wstring out(text);
    for (wchar_t& c : out) {
        if (IsControl(c)) {
            c = L'?';
        }
    }
    return out;
}

std::wstring FromAnsi(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    const int bytes = static_cast<int>(text.size());
    const int units = MultiByteToWideChar(CP_ACP, 0, text.data(), bytes, nullptr, 0);
    if (units <= 0) {
        return {};
    }
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), bytes, wide.data(), units);
    return wide;
}
