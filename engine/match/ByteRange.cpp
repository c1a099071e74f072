#include "match/ByteRange.h"

#include <cctype>
#include <charconv>
#include <vector>

namespace Quorin {

namespace {

constexpr unsigned MaxRange = 32;

enum class UnitKind { Byte, Range, Star, Other };

struct Unit {
    UnitKind kind;
    std::string_view text;
};

bool IsNibble(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) || c == '?';
}

// The units of a pattern; nullopt when a bracket is not closed.
std::optional<std::vector<Unit>> Units(std::string_view hex) {
    std::vector<Unit> units;
    std::size_t i = 0;
    while (i < hex.size()) {
        const char c = hex[i];
        std::size_t end = i + 1;
        UnitKind kind = UnitKind::Other;
        if (c == '{' || c == '(' || c == '[' || c == '!') {
            const char close = c == '{' ? '}' : c == '[' ? ']' : ')';
            end = hex.find(close, i);
            if (end == std::string_view::npos) {
                return std::nullopt;
            }
            ++end;
            kind = c == '[' ? UnitKind::Range : UnitKind::Other;
        } else if (c == '*') {
            kind = UnitKind::Star;
        } else if (i + 1 < hex.size() && IsNibble(c) && IsNibble(hex[i + 1])) {
            end = i + 2;
            kind = UnitKind::Byte;
        }
        units.push_back({kind, hex.substr(i, end - i)});
        i = end;
    }
    return units;
}

bool ParseNumber(std::string_view text, unsigned& value) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

// "[x-y]" or "[n]" as "{x-y}" / "{n}".
std::optional<std::string> RangeAsGap(std::string_view range) {
    std::string_view inner = range.substr(1, range.size() - 2);
    const std::size_t dash = inner.find('-');
    unsigned low = 0, high = 0;
    if (dash == std::string_view::npos) {
        if (!ParseNumber(inner, low)) {
            return std::nullopt;
        }
        high = low;
    } else if (!ParseNumber(inner.substr(0, dash), low) ||
               !ParseNumber(inner.substr(dash + 1), high)) {
        return std::nullopt;
    }
    if (low > high || high > MaxRange) {
        return std::nullopt;
    }
    return "{" + std::string(inner) + "}";
}

bool IsByte(const std::vector<Unit>& units, std::size_t i) {
    return i < units.size() && units[i].kind == UnitKind::Byte;
}

bool PartEdge(const std::vector<Unit>& units, std::size_t i) {
    return i >= units.size() || units[i].kind == UnitKind::Star;
}

} // namespace

std::optional<std::string> ByteRangesAsGaps(std::string_view hex) {
    if (hex.find('[') == std::string_view::npos) {
        return std::string(hex);
    }
    auto units = Units(hex);
    if (!units) {
        return std::nullopt;
    }
    std::string out;
    for (std::size_t i = 0; i < units->size(); ++i) {
        const Unit& unit = (*units)[i];
        if (unit.kind != UnitKind::Range) {
            out.append(unit.text);
            continue;
        }
        // aa[x-y]HEXSIG: the single byte begins its part, two bytes follow the range.
        const bool afterSingle = i >= 1 && IsByte(*units, i - 1) &&
                                 (i == 1 || PartEdge(*units, i - 2)) && IsByte(*units, i + 1) &&
                                 IsByte(*units, i + 2);
        // HEXSIG[x-y]aa: two bytes before the range, the single byte ends its part.
        const bool beforeSingle = i >= 2 && IsByte(*units, i - 1) && IsByte(*units, i - 2) &&
                                  IsByte(*units, i + 1) && PartEdge(*units, i + 2);
        auto gap = RangeAsGap(unit.text);
        if (!gap || (!afterSingle && !beforeSingle)) {
            return std::nullopt;
        }
        out += *gap;
    }
    return out;
}

} // namespace Quorin
