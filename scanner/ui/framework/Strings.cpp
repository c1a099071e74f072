#include "Strings.h"

#include "Dialog.h"

#include <cwchar>

namespace Ui {

std::wstring LoadText(UINT id) {
    return LoadText(CDialog::ResourceInstance(), id);
}

std::wstring LoadText(HINSTANCE module, UINT id) {
    // With a length of 0 LoadStringW points into the resource instead of copying.
    const wchar_t* text = nullptr;
    const int length = ::LoadStringW(module, id, reinterpret_cast<wchar_t*>(&text), 0);
    if (length <= 0 || text == nullptr) {
        return {};
    }
    return std::wstring(text, static_cast<size_t>(length));
}

namespace {

struct Spec {
    bool left = false;
    bool zero = false;
    bool plus = false;
    bool blank = false;
    int width = -1;
    int precision = -1;
};

void Pad(std::wstring& out, std::wstring_view body, const Spec& spec, bool numeric) {
    const size_t width = spec.width > 0 ? static_cast<size_t>(spec.width) : 0;
    if (body.size() >= width) {
        out += body;
        return;
    }
    const size_t fill = width - body.size();
    if (spec.left) {
        out += body;
        out.append(fill, L' ');
    } else if (spec.zero && numeric && spec.precision < 0) {
        // Zeros go after a sign.
        size_t sign =
            (!body.empty() && (body[0] == L'-' || body[0] == L'+' || body[0] == L' ')) ? 1 : 0;
        out += body.substr(0, sign);
        out.append(fill, L'0');
        out += body.substr(sign);
    } else {
        out.append(fill, L' ');
        out += body;
    }
}

std::wstring Integer(std::int64_t value, wchar_t conversion, const Spec& spec) {
    const bool isSigned = conversion == L'i' || conversion == L'd';
    std::uint64_t magnitude = 0;
    bool negative = false;
    if (isSigned) {
        // The argument is an int of the C format: narrow as printf would.
        const auto narrow = static_cast<std::int32_t>(value);
        negative = narrow < 0;
        magnitude = negative ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(narrow))
                             : static_cast<std::uint64_t>(narrow);
    } else {
        magnitude = static_cast<std::uint32_t>(value);
    }
    const unsigned base = (conversion == L'x' || conversion == L'X') ? 16 : 10;
    const wchar_t* digits = conversion == L'X' ? L"0123456789ABCDEF" : L"0123456789abcdef";
    std::wstring text;
    do {
        text.insert(text.begin(), digits[magnitude % base]);
        magnitude /= base;
    } while (magnitude != 0);
    if (spec.precision >= 0 && text.size() < static_cast<size_t>(spec.precision)) {
        text.insert(0, static_cast<size_t>(spec.precision) - text.size(), L'0');
    }
    if (spec.precision == 0 && text == L"0") {
        text.clear();
    }
    if (isSigned) {
        if (negative) {
            text.insert(text.begin(), L'-');
        } else if (spec.plus) {
            text.insert(text.begin(), L'+');
        } else if (spec.blank) {
            text.insert(text.begin(), L' ');
        }
    }
    return text;
}

} // namespace

std::wstring FormatList(std::wstring_view format, std::initializer_list<FormatArg> args) {
    std::wstring out;
    out.reserve(format.size() + 16);
    auto next = args.begin();
    size_t i = 0;
    while (i < format.size()) {
        const wchar_t c = format[i];
        if (c != L'%') {
            out += c;
            ++i;
            continue;
        }
        const size_t start = i++;
        Spec spec;
        for (; i < format.size(); ++i) {
            const wchar_t f = format[i];
            if (f == L'-') {
                spec.left = true;
            } else if (f == L'0') {
                spec.zero = true;
            } else if (f == L'+') {
                spec.plus = true;
            } else if (f == L' ') {
                spec.blank = true;
            } else {
                break;
            }
        }
        auto number = [&](int& target) {
            if (i < format.size() && format[i] >= L'0' && format[i] <= L'9') {
                target = 0;
                while (i < format.size() && format[i] >= L'0' && format[i] <= L'9') {
                    target = target * 10 + (format[i] - L'0');
                    ++i;
                }
            }
        };
        number(spec.width);
        if (i < format.size() && format[i] == L'.') {
            ++i;
            spec.precision = 0;
            number(spec.precision);
        }
        if (i >= format.size()) {
            out += format.substr(start);
            break;
        }
        const wchar_t conversion = format[i++];
        if (conversion == L'%') {
            out += L'%';
            continue;
        }
        const bool known = conversion == L's' || conversion == L'c' || conversion == L'i' ||
                           conversion == L'd' || conversion == L'u' || conversion == L'x' ||
                           conversion == L'X';
        if (!known || next == args.end()) {
            out += format.substr(start, i - start);
            continue;
        }
        const auto& value = (next++)->value();
        if (conversion == L's') {
            std::wstring_view text;
            if (const auto* s = std::get_if<std::wstring_view>(&value)) {
                text = *s;
            }
            if (spec.precision >= 0 && text.size() > static_cast<size_t>(spec.precision)) {
                text = text.substr(0, static_cast<size_t>(spec.precision));
            }
            Pad(out, text, spec, false);
        } else if (conversion == L'c') {
            wchar_t ch = L'?';
            if (const auto* w = std::get_if<wchar_t>(&value)) {
                ch = *w;
            } else if (const auto* n = std::get_if<std::int64_t>(&value)) {
                ch = static_cast<wchar_t>(*n);
            }
            Pad(out, std::wstring_view(&ch, 1), spec, false);
        } else {
            std::int64_t n = 0;
            if (const auto* v = std::get_if<std::int64_t>(&value)) {
                n = *v;
            } else if (const auto* w = std::get_if<wchar_t>(&value)) {
                n = *w;
            }
            Pad(out, Integer(n, conversion, spec), spec, true);
        }
    }
    return out;
}

} // namespace Ui
