#include "match/ByteCompare.h"

#include "match/TextNumbers.h"

#include <algorithm>

namespace Quorin {

namespace {

constexpr std::uint64_t MaxHexLength = 18;

bool IsBlank(std::uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

int DigitOf(std::uint8_t c, unsigned base) {
    const int digit = HexDigit(static_cast<char>(c));
    return digit >= 0 && static_cast<unsigned>(digit) < base ? digit : -1;
}

// A number as C reads one: blanks, a sign, then for base 0 a 0x (hex) or 0 (octal)
// prefix, for base 16 an optional 0x, and digits. `used` receives the characters it
// took (0 when there are no digits). Saturates when too large; `overflow` then says so.
std::int64_t ReadCNumber(const std::uint8_t* text, std::size_t size, unsigned base,
                         std::size_t& used, bool& overflow) {
    std::size_t at = 0;
    used = 0;
    overflow = false;
    while (at < size && IsBlank(text[at])) {
        ++at;
    }
    bool negative = false;
    if (at < size && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    auto hexPrefix = [&] {
        return at + 2 < size && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X') &&
               DigitOf(text[at + 2], 16) >= 0;
    };
    if (base == 0) {
        base = hexPrefix() ? 16 : (at < size && text[at] == '0') ? 8 : 10;
    }
    if (base == 16 && hexPrefix()) {
        at += 2;
    }
    const std::size_t digitsFrom = at;
    std::uint64_t magnitude = 0;
    const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    for (; at < size; ++at) {
        const int digit = DigitOf(text[at], base);
        if (digit < 0) {
            break;
        }
        if (magnitude > (limit - static_cast<unsigned>(digit)) / base) {
            overflow = true;
            magnitude = limit;
        } else if (!overflow) {
            magnitude = magnitude * base + static_cast<unsigned>(digit);
        }
    }
    if (at == digitsFrom) {
        // "0x" without hex digits after it is the number 0 and an 'x'.
        return 0;
    }
    used = at;
    if (negative) {
        return magnitude == (std::uint64_t{1} << 63) ? INT64_MIN
                                                     : -static_cast<std::int64_t>(magnitude);
    }
    return static_cast<std::int64_t>(magnitude);
}

// A whole field as a C number: nothing may follow it; an empty field is 0.
bool ParseField(std::string_view text, std::int64_t& value) {
    std::size_t used = 0;
    bool overflow = false;
    value = ReadCNumber(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), 0, used,
                        overflow);
    if (used == text.size()) {
        return true;
    }
    // No digits at all: blanks or a lone sign read as 0, anything else is refused.
    return used == 0 && std::all_of(text.begin(), text.end(), [](char c) {
               return IsBlank(static_cast<std::uint8_t>(c)) || c == '+' || c == '-';
           });
}

// Hex digits as bytes taken in reverse order: the first digit alone when their count is
// odd, then pairs, up to the first character that is no digit.
std::optional<std::int64_t> LittleEndianHex(const std::uint8_t* text, std::size_t size,
                                            bool exact) {
    std::size_t at = 0;
    if (size >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        at = 2;
    }
    std::uint64_t value = 0;
    unsigned bytes = 0;
    bool first = (size - at) % 2 == 1;
    while (at < size) {
        const std::size_t width = first ? 1 : 2;
        first = false;
        int byte = 0;
        bool digits = true;
        for (std::size_t k = 0; k < width; ++k) {
            const int digit = DigitOf(text[at + k], 16);
            digits = digits && digit >= 0;
            byte = byte << 4 | (digit < 0 ? 0 : digit);
        }
        if (!digits) {
            break;
        }
        if (bytes == 8) {
            return std::nullopt;
        }
        value |= static_cast<std::uint64_t>(byte) << (8 * bytes++);
        at += width;
    }
    if ((exact && at != size) || value > static_cast<std::uint64_t>(INT64_MAX)) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(value);
}

} // namespace

bool ByteCompare::IsByteCompare(std::string_view text) {
    const std::size_t open = text.find('(');
    return open != std::string_view::npos && text.find('#') != std::string_view::npos &&
           std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(open),
                       [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<ByteCompare> ByteCompare::Parse(std::string_view text) {
    if (!IsByteCompare(text)) {
        return std::nullopt;
    }
    ByteCompare compare;
    const std::size_t open = text.find('(');
    const std::size_t close = text.find(')', open);
    if (close == std::string_view::npos) {
        return std::nullopt;
    }
    // No digits before the parenthesis name sub-signature 0; what follows it is ignored.
    const std::string_view index = text.substr(0, open);
    if (!index.empty() && !ParseDecimal(index, compare.reference_)) {
        compare.reference_ = UINT64_MAX;
    }
    const std::string_view inside = text.substr(open + 1, close - open - 1);
    const std::size_t hash1 = inside.find('#');
    const std::size_t hash2 = hash1 == std::string_view::npos ? hash1 : inside.find('#', hash1 + 1);
    if (hash2 == std::string_view::npos || inside.find('#', hash2 + 1) != std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view offset = inside.substr(0, hash1);
    const std::string_view options = inside.substr(hash1 + 1, hash2 - hash1 - 1);
    const std::string_view comparisons = inside.substr(hash2 + 1);

    // The offset: >> forwards, << backwards, then a number; a negative one reads nowhere.
    if (offset.size() < 2 || (offset.substr(0, 2) != ">>" && offset.substr(0, 2) != "<<")) {
        return std::nullopt;
    }
    compare.backwards_ = offset[0] == '<';
    std::int64_t distance = 0;
    if (!ParseField(offset.substr(2), distance)) {
        return std::nullopt;
    }
    compare.offset_ = static_cast<std::uint64_t>(distance);

    std::size_t letters = 0;
    for (; letters < options.size(); ++letters) {
        const char c = options[letters];
        Kind kind = Kind::None;
        Order order = Order::None;
        switch (c) {
        case 'h':
            kind = Kind::Hex;
            break;
        case 'd':
            kind = Kind::Decimal;
            break;
        case 'a':
            kind = Kind::Auto;
            break;
        case 'i':
            kind = Kind::Binary;
            break;
        case 'l':
            order = Order::Little;
            break;
        case 'b':
            order = Order::Big;
            break;
        case 'e':
            compare.exact_ = true;
            continue;
        default:
            break;
        }
        if (kind == Kind::None && order == Order::None) {
            break;
        }
        if ((kind != Kind::None && compare.kind_ != Kind::None && compare.kind_ != kind) ||
            (order != Order::None && compare.order_ != Order::None && compare.order_ != order)) {
            return std::nullopt;
        }
        compare.kind_ = kind != Kind::None ? kind : compare.kind_;
        compare.order_ = order != Order::None ? order : compare.order_;
    }
    const std::string_view count = options.substr(letters);
    std::int64_t length = 0;
    if (count.empty() || count.front() < '0' || count.front() > '9' || !ParseField(count, length) ||
        length <= 0) {
        return std::nullopt;
    }
    const auto bytes = static_cast<std::uint64_t>(length);
    if (compare.kind_ == Kind::Decimal && compare.order_ == Order::None) {
        compare.order_ = Order::Big;
    }
    if ((compare.kind_ == Kind::Decimal && compare.order_ == Order::Little) ||
        (compare.kind_ == Kind::Hex && bytes > MaxHexLength) ||
        (compare.kind_ == Kind::Binary && bytes != 1 && bytes != 2 && bytes != 4 && bytes != 8)) {
        return std::nullopt;
    }
    // The count is kept in 32 bits, as the reference keeps it.
    compare.length_ = static_cast<std::uint32_t>(bytes);

    std::string_view rest = comparisons;
    while (true) {
        const std::size_t comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        if (item.empty() || (item[0] != '<' && item[0] != '>' && item[0] != '=')) {
            return std::nullopt;
        }
        Comparison comparison{item[0], 0};
        if (!ParseField(item.substr(1), comparison.value)) {
            return std::nullopt;
        }
        compare.comparisons_.push_back(comparison);
        if (comma == std::string_view::npos) {
            break;
        }
        if (compare.comparisons_.size() == 2) {
            return std::nullopt;
        }
        rest.remove_prefix(comma + 1);
    }
    return compare;
}

std::optional<std::int64_t> ByteCompare::Read(const std::uint8_t* data, std::size_t size,
                                              std::uint64_t start) const {
    if (start == 0 || start > size || length_ > size - start || order_ == Order::None ||
        kind_ == Kind::None) {
        return std::nullopt;
    }
    const std::uint8_t* text = data + start;
    if (kind_ == Kind::Binary) {
        std::uint64_t value = 0;
        for (std::uint32_t k = 0; k < length_; ++k) {
            const std::uint32_t at = order_ == Order::Big ? k : length_ - 1 - k;
            value = value << 8 | text[at];
        }
        return static_cast<std::int64_t>(value);
    }
    Kind kind = kind_;
    if (kind == Kind::Auto) {
        // After the blanks, at least three characters; a 0x there means hex, anything
        // else decimal.
        std::size_t at = 0;
        while (at < length_ && IsBlank(text[at])) {
            ++at;
        }
        if (length_ - at < 3) {
            return std::nullopt;
        }
        while (at < length_ && (text[at] == '+' || text[at] == '-')) {
            ++at;
        }
        const bool hex = at + 1 < length_ && text[at] == '0' && (text[at + 1] | 0x20) == 'x';
        kind = hex ? Kind::Hex : Kind::Decimal;
        if (kind == Kind::Decimal && order_ == Order::Little) {
            return std::nullopt;
        }
    }
    if (kind == Kind::Hex && order_ == Order::Little) {
        return LittleEndianHex(text, length_, exact_);
    }
    std::size_t used = 0;
    bool overflow = false;
    const std::int64_t value =
        ReadCNumber(text, length_, kind == Kind::Hex ? 16 : 10, used, overflow);
    if (overflow || (exact_ && (used != length_ || (length_ > 0 && IsBlank(text[0]))))) {
        return std::nullopt;
    }
    return value;
}

bool ByteCompare::Holds(std::int64_t value) const {
    return std::all_of(comparisons_.begin(), comparisons_.end(), [value](const Comparison& c) {
        return c.symbol == '<'   ? value < c.value
               : c.symbol == '>' ? value > c.value
                                 : value == c.value;
    });
}

MatchOutcome ByteCompare::Count(const std::uint8_t* data, std::size_t size, const PeImage* pe,
                                MatchBudget& budget, std::uint32_t& count) const {
    count = 0;
    // Only the last match of the reference counts: of its patterns (the forms of a
    // nocase or wide sub-signature), the one that starts last.
    bool found = false;
    std::size_t last = 0;
    for (const BodySignature& pattern : patterns_) {
        std::size_t start = 0;
        const MatchOutcome outcome = pattern.LastStart(data, size, budget, pe, start);
        if (outcome == MatchOutcome::Incomplete) {
            return outcome;
        }
        if (outcome == MatchOutcome::Found && (!found || start > last)) {
            found = true;
            last = start;
        }
    }
    if (!found) {
        return MatchOutcome::Found;
    }
    if (backwards_ && offset_ > last) {
        return MatchOutcome::Found;
    }
    const std::uint64_t at = backwards_ ? last - offset_ : last + offset_;
    if (!backwards_ && at < last) {
        return MatchOutcome::Found; // wrapped around
    }
    const auto value = Read(data, size, at);
    count = value && Holds(*value) ? 1 : 0;
    return MatchOutcome::Found;
}

} // namespace Quorin
