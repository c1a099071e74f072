// TText: the library's working copy of a string. Texts up to InlineUnits characters
// live inside the object, so an event of ordinary paths needs no heap memory; longer
// ones go to the heap. Always zero-terminated.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace HRules {

class TText {
public:
    static constexpr size_t InlineUnits = 264;

    TText() noexcept { inline_[0] = L'\0'; }
    explicit TText(std::wstring_view text);
    TText(TText&& other) noexcept;
    TText& operator=(TText&& other) noexcept;
    TText(const TText&) = delete;
    TText& operator=(const TText&) = delete;
    ~TText() = default;

    std::wstring_view view() const noexcept { return {data(), size_}; }
    operator std::wstring_view() const noexcept { return view(); }
    const wchar_t* c_str() const noexcept { return data(); }
    size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }

    wchar_t* begin() noexcept { return data(); }
    wchar_t* end() noexcept { return data() + size_; }
    wchar_t back() const noexcept { return data()[size_ - 1]; }
    void pop_back() noexcept { data()[--size_] = L'\0'; }

    friend bool operator==(const TText& text, std::wstring_view other) noexcept {
        return text.view() == other;
    }

private:
    const wchar_t* data() const noexcept { return heap_ ? heap_.get() : inline_; }
    wchar_t* data() noexcept { return heap_ ? heap_.get() : inline_; }

    size_t size_ = 0;
    std::unique_ptr<wchar_t[]> heap_;
    wchar_t inline_[InlineUnits + 1];
};

} // namespace HRules
