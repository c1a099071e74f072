#include "PathText.h"

#include <windows.h>

#include <climits>
#include <memory>

namespace HRules {

namespace {

constexpr bool IsDelimiter(wchar_t c) noexcept {
    return c == L'\\' || c == L':';
}

// Upper-cases ASCII letters in place; answers whether every unit is ASCII.
template <typename Text>
bool UpperAscii(Text& text) noexcept {
    bool ascii = true;
    for (wchar_t& c : text) {
        if (c >= L'a' && c <= L'z') {
            c = static_cast<wchar_t>(c - (L'a' - L'A'));
        } else if (c >= 0x80) {
            ascii = false;
        }
    }
    return ascii;
}

// A working array of `count` elements: on the stack up to Inline, else on the heap.
template <typename T, size_t Inline>
class TScratch {
public:
    explicit TScratch(size_t count) {
        if (count > Inline) {
            heap_ = std::make_unique_for_overwrite<T[]>(count);
        }
    }
    T* get() noexcept { return heap_ ? heap_.get() : inline_; }

private:
    T inline_[Inline];
    std::unique_ptr<T[]> heap_;
};

// No ANSI code page needs more than this many bytes for one UTF-16 unit.
constexpr size_t MaxBytesPerUnit = 4;

// Replaces `text` by its round trip through the ANSI code page, one conversion each
// way, when every character survives it; leaves it unchanged otherwise. Best-fit
// substitutes are refused: they would turn a look-alike such as a Latin o with a
// macron into the plain letter of a system name.
void RoundTripAnsi(TText& text) {
    if (text.size() > INT_MAX / MaxBytesPerUnit || GetACP() == CP_UTF8) {
        return;
    }
    const int units = static_cast<int>(text.size());
    const int capacity = units * static_cast<int>(MaxBytesPerUnit);
    TScratch<char, TText::InlineUnits * MaxBytesPerUnit> bytes(static_cast<size_t>(capacity));
    BOOL usedDefault = FALSE;
    const int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.c_str(), units,
                                           bytes.get(), capacity, nullptr, &usedDefault);
    if (length <= 0 || usedDefault) {
        return;
    }
    TScratch<wchar_t, TText::InlineUnits * MaxBytesPerUnit> back(static_cast<size_t>(length));
    const int restored = MultiByteToWideChar(CP_ACP, 0, bytes.get(), length, back.get(), length);
    if (restored <= 0) {
        return;
    }
    text = TText(std::wstring_view(back.get(), static_cast<size_t>(restored)));
    UpperAscii(text);
}

size_t LastDelimiter(std::wstring_view path) noexcept {
    for (size_t i = path.size(); i > 0; --i) {
        if (IsDelimiter(path[i - 1])) {
            return i - 1;
        }
    }
    return std::wstring_view::npos;
}

} // namespace

std::wstring_view AsText(const wchar_t* text) noexcept {
    return text == nullptr ? std::wstring_view() : std::wstring_view(text);
}

TText Normalise(std::wstring_view text) {
    TText result(text);
    if (!UpperAscii(result)) {
        RoundTripAnsi(result);
    }
    return result;
}

std::wstring_view NamePart(std::wstring_view path) noexcept {
    const size_t last = LastDelimiter(path);
    return last == std::wstring_view::npos ? path : path.substr(last + 1);
}

std::wstring_view FolderPart(std::wstring_view path) noexcept {
    const size_t last = LastDelimiter(path);
    return last == std::wstring_view::npos ? std::wstring_view() : path.substr(0, last + 1);
}

std::wstring_view ExtensionPart(std::wstring_view path) noexcept {
    const std::wstring_view name = NamePart(path);
    const size_t dot = name.rfind(L'.');
    return dot == std::wstring_view::npos ? std::wstring_view() : name.substr(dot);
}

std::wstring_view DrivePart(std::wstring_view path) noexcept {
    if (path.size() >= 2 && path[1] == L':') {
        return path.substr(0, 2);
    }
    if (path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\') {
        int seen = 2;
        for (size_t i = 2; i < path.size(); ++i) {
            if (path[i] == L'\\' && ++seen == 4) {
                return path.substr(0, i);
            }
        }
        return path;
    }
    return {};
}

TText TrimmedFolder(std::wstring_view path) {
    TText folder = Normalise(FolderPart(path));
    if (!folder.empty() && folder.back() == L'\\') {
        folder.pop_back();
    }
    return folder;
}

bool BeginsWith(std::wstring_view text, std::wstring_view prefix) noexcept {
    return !prefix.empty() && text.starts_with(prefix);
}

bool Contains(std::wstring_view text, std::wstring_view part) noexcept {
    return !part.empty() && text.find(part) != std::wstring_view::npos;
}

bool EqualsJoined(std::wstring_view text, std::wstring_view folder,
                  std::wstring_view suffix) noexcept {
    return text.size() == folder.size() + suffix.size() && text.starts_with(folder) &&
           text.ends_with(suffix);
}

std::string ToAnsi(std::wstring_view text) {
    if (text.empty() || text.size() > INT_MAX / 4) {
        return {};
    }
    const int units = static_cast<int>(text.size());
    const int length =
        WideCharToMultiByte(CP_ACP, 0, text.data(), units, nullptr, 0, nullptr, nullptr);
    if (length <= 0) {
        return {};
    }
    std::string bytes(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.data(), units, bytes.data(), length, nullptr, nullptr);
    return bytes;
}

} // namespace HRules
