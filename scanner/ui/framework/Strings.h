// Texts of the string table and printf-style formatting of them.
//
// LoadText(id) returns string id of the program's resources (empty when it does not
// exist). Format(format, args...) fills a format with the conversions the windows use:
// %s (a wide string), %c (a wide character), %i %d %u %x %X (integers) with the flags
// - 0 + blank, a width and a precision, and %% for a percent sign. It behaves alike
// whatever printf the C runtime links, since it never hands %s to the runtime.
// Unknown conversions and missing arguments are copied as they stand.
#pragma once

#include <windows.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace Ui {

std::wstring LoadText(UINT id);
std::wstring LoadText(HINSTANCE module, UINT id);

// One argument of Format.
class FormatArg {
public:
    FormatArg(int value) noexcept : value_(static_cast<std::int64_t>(value)) {}
    FormatArg(long value) noexcept : value_(static_cast<std::int64_t>(value)) {}
    FormatArg(unsigned value) noexcept : value_(static_cast<std::int64_t>(value)) {}
    FormatArg(unsigned long value) noexcept : value_(static_cast<std::int64_t>(value)) {}
    FormatArg(long long value) noexcept : value_(static_cast<std::int64_t>(value)) {}
    FormatArg(unsigned long long value) noexcept : value_(static_cast<std::int64_t>(value)) {}
    FormatArg(wchar_t value) noexcept : value_(value) {}
    FormatArg(const wchar_t* value) noexcept : value_(std::wstring_view(value ? value : L"")) {}
    FormatArg(const std::wstring& value) noexcept : value_(std::wstring_view(value)) {}
    FormatArg(std::wstring_view value) noexcept : value_(value) {}

    const std::variant<std::int64_t, wchar_t, std::wstring_view>& value() const noexcept {
        return value_;
    }

private:
    std::variant<std::int64_t, wchar_t, std::wstring_view> value_;
};

std::wstring FormatList(std::wstring_view format, std::initializer_list<FormatArg> args);

template <typename... Args>
std::wstring Format(std::wstring_view format, const Args&... args) {
    return FormatList(format, {FormatArg(args)...});
}

// LoadText(id) filled with args.
template <typename... Args>
std::wstring FormatText(UINT id, const Args&... args) {
    return FormatList(LoadText(id), {FormatArg(args)...});
}

} // namespace Ui
