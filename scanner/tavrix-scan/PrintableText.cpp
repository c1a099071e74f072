#include "PrintableText.h"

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
