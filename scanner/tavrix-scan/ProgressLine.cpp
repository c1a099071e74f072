#include "ProgressLine.h"

#include "PrintableText.h"

#include <cwchar>
#include <iterator>

namespace {

constexpr int kFallbackWidth = 80;
constexpr std::wstring_view kEllipsis = L"...";

// The end of a path that fits `room` cells, marked with an ellipsis when cut.
std::wstring Fit(std::wstring_view text, std::size_t room) {
    if (text.size() <= room) {
        return std::wstring(text);
    }
    if (room <= kEllipsis.size()) {
        return std::wstring(kEllipsis.substr(0, room));
    }
    std::size_t start = text.size() - (room - kEllipsis.size());
    // Start on a whole character, not on the second half of a surrogate pair.
    if (start < text.size() && IS_LOW_SURROGATE(text[start])) {
        ++start;
    }
    return std::wstring(kEllipsis) + std::wstring(text.substr(start));
}

} // namespace

void ProgressLine::Draw(int percent, std::wstring_view object) {
    if (!Active() || (percent < 0 && object.empty())) {
        return;
    }
    int width = stream_.Width();
    if (width <= 0) {
        width = kFallbackWidth;
    }
    wchar_t head[16];
    if (percent >= 0) {
        std::swprintf(head, std::size(head), L"[%3d%%] ", percent);
    } else {
        std::swprintf(head, std::size(head), L"[    ] ");
    }
    // One cell stays free so that the cursor never wraps to the next line.
    const std::size_t room = static_cast<std::size_t>(width) - 1;
    std::wstring line = head;
    line += Fit(Printable(object), room > line.size() ? room - line.size() : 0);
    if (line == shown_) {
        return;
    }
    std::wstring text = L"\r" + line;
    if (line.size() < shown_.size()) {
        text.append(shown_.size() - line.size(), L' ');
        text += L"\r" + line;
    }
    stream_.Write(text);
    shown_ = std::move(line);
}

void ProgressLine::Clear() noexcept {
    if (!Active() || shown_.empty()) {
        return;
    }
    try {
        stream_.Write(L"\r" + std::wstring(shown_.size(), L' ') + L"\r");
    } catch (...) {
        // Nothing to blank without memory; the next line simply starts after it.
    }
    shown_.clear();
}
