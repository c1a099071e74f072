/*
 * Reads strings from a module's resources and fills printf-like formats without the C runtime.
 * FormatList walks the format once, parses each directive into a Directive, takes the next
 * argument for a known conversion and hands the text to Pad, with Integer producing the digits of
 * the number conversions. Arguments are consumed strictly from left to right, and one of the wrong
 * kind gives a substitute instead of an error.
 */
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
    // The buffer parameter is really the address of the pointer to fill, and the returned length
    // is needed because text in a resource need not end in NUL.
    const int length = ::LoadStringW(module, id, reinterpret_cast<wchar_t*>(&text), 0);
    if (length <= 0 || text == nullptr) {
        return {};
    }
    return std::wstring(text, static_cast<size_t>(length));
}

namespace {

struct Directive {
    bool left = false;
    bool zero = false;
    bool plus = false;
    bool blank = false;
    int width = -1;
    // -1 means absent. An explicit 0 differs: it prints the value 0 as nothing and turns off zero
    // filling.
    int precision = -1;
};

// Brings body up to the width and never cuts it. For "%05i" and -42 the fill is 2 and the result
// "-0042". The left flag wins over zero, and a precision or a text argument makes the fill blank.
void Pad(std::wstring& out, std::wstring_view body, const Directive& directive, bool numeric) {
    const size_t width = directive.width > 0 ? static_cast<size_t>(directive.width) : 0;
    if (body.size() >= width) {
        out += body;
        return;
    }
    const size_t fill = width - body.size();
    if (directive.left) {
        out += body;
        out.append(fill, L' ');
    } else if (directive.zero && numeric && directive.precision < 0) {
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

std::wstring Integer(std::int64_t value, wchar_t conversion, const Directive& directive) {
    const bool isSigned = conversion == L'i' || conversion == L'd';
    std::uint64_t magnitude = 0;
    bool negative = false;
    if (isSigned) {
        // The argument is an int of the C format: narrow as printf would.
        const auto narrow = static_cast<std::int32_t>(value);
        negative = narrow < 0;
        // Widened before negating, because -2147483648 has no positive counterpart in 32 bits.
        magnitude = negative ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(narrow))
                             : static_cast<std::uint64_t>(narrow);
    } else {
        // Keeps the low 32 bits, so -1 with %x becomes ffffffff.
        magnitude = static_cast<std::uint32_t>(value);
    }
    const unsigned base = (conversion == L'x' || conversion == L'X') ? 16 : 10;
    const wchar_t* digits = conversion == L'X' ? L"0123456789ABCDEF" : L"0123456789abcdef";
    std::wstring text;
    // Digits come out lowest first and are put in front; running at least once gives the value 0
    // its digit.
    do {
        text.insert(text.begin(), digits[magnitude % base]);
        magnitude /= base;
    } while (magnitude != 0);
    // Precision counts digits only, as the sign is added later: "%.3i" turns 5 into "005" and -5
    // into "-005".
    if (directive.precision >= 0 && text.size() < static_cast<size_t>(directive.precision)) {
        text.insert(0, static_cast<size_t>(directive.precision) - text.size(), L'0');
    }
    if (directive.precision == 0 && text == L"0") {
        text.clear();
    }
    if (isSigned) {
        if (negative) {
            text.insert(text.begin(), L'-');
        } else if (directive.plus) {
            text.insert(text.begin(), L'+');
        } else if (directive.blank) {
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
        Directive directive;
        // Leading zeros are consumed as flags, so "%08x" leaves only the 8 to be read as the
        // width.
        for (; i < format.size(); ++i) {
            const wchar_t f = format[i];
            if (f == L'-') {
                directive.left = true;
            } else if (f == L'0') {
                directive.zero = true;
            } else if (f == L'+') {
                directive.plus = true;
            } else if (f == L' ') {
                directive.blank = true;
            } else {
                break;
            }
        }
        // Leaves target alone when no digit follows, which keeps an absent width at -1 and a bare
        // '.' at precision 0.
        auto number = [&](int& target) {
            if (i < format.size() && format[i] >= L'0' && format[i] <= L'9') {
                target = 0;
                while (i < format.size() && format[i] >= L'0' && format[i] <= L'9') {
                    target = target * 10 + (format[i] - L'0');
                    ++i;
                }
            }
        };
        number(directive.width);
        if (i < format.size() && format[i] == L'.') {
            ++i;
            directive.precision = 0;
            number(directive.precision);
        }
        // The format ended inside a directive, which is copied as text: "100%" stays "100%".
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
        // No argument is consumed here, so after an unknown conversion the next known one still
        // gets it.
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
            if (directive.precision >= 0 &&
                text.size() > static_cast<size_t>(directive.precision)) {
                text = text.substr(0, static_cast<size_t>(directive.precision));
            }
            Pad(out, text, directive, false);
        } else if (conversion == L'c') {
            // A text argument leaves the '?', while an integer is taken as a character code.
            wchar_t ch = L'?';
            if (const auto* w = std::get_if<wchar_t>(&value)) {
                ch = *w;
            } else if (const auto* n = std::get_if<std::int64_t>(&value)) {
                ch = static_cast<wchar_t>(*n);
            }
            Pad(out, std::wstring_view(&ch, 1), directive, false);
        } else {
            std::int64_t n = 0;
            if (const auto* v = std::get_if<std::int64_t>(&value)) {
                n = *v;
            } else if (const auto* w = std::get_if<wchar_t>(&value)) {
                n = *w;
            }
            Pad(out, Integer(n, conversion, directive), directive, true);
        }
    }
    return out;
}

} // namespace Ui
