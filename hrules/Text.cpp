/*
 * Builds and moves TText; a null heap_ is what marks a text as held in the inline array.
 */
#include "Text.h"

#include <algorithm>

namespace HRules {

TText::TText(std::wstring_view text) : size_(text.size()) {
    if (size_ > InlineUnits) {
        // 264 characters still fit inline with their terminator, while 265 allocate 266 units.
        heap_ = std::make_unique_for_overwrite<wchar_t[]>(size_ + 1);
    }
    wchar_t* target = data();
    std::copy(text.begin(), text.end(), target);
    target[size_] = L'\0';
}

TText::TText(TText&& other) noexcept : size_(other.size_), heap_(std::move(other.heap_)) {
    if (!heap_) {
        std::copy(other.inline_, other.inline_ + size_ + 1, inline_);
    }
    // The source's heap_ is null by now, so these two resets leave it a valid empty text.
    other.size_ = 0;
    other.inline_[0] = L'\0';
}

TText& TText::operator=(TText&& other) noexcept {
    if (this != &other) {
        size_ = other.size_;
        heap_ = std::move(other.heap_);
        if (!heap_) {
            std::copy(other.inline_, other.inline_ + size_ + 1, inline_);
        }
        other.size_ = 0;
        other.inline_[0] = L'\0';
    }
    return *this;
}

} // namespace HRules
