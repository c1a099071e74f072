// A byte-compare sub-signature of a logical signature:
//   Reference(>>Offset#Options#Comparison[,Comparison])     (<< for an offset backwards)
// Reference: the index of a hex sub-signature of the same logical signature. When it
// matched, a number is read at the start of its last match plus (or minus) Offset and
// compared; the sub-signature counts one match when every comparison holds.
// Options, letters in any order, then the number of bytes (decimal, 0x hex or 0 octal):
//   h  hexadecimal digits     d  decimal digits (big-endian only)
//   a  either: 0x hex, else decimal (3 characters at least, after blanks)
//   i  the bytes themselves: 1, 2, 4 or 8 of them
//   l  little-endian          b  big-endian        e  exactly that many characters
// Text is read like a C number (blanks and a sign first, a 0x before hex digits) and, but
// with e, may end before the bytes do. Numbers are signed 64-bit; one that does not fit
// is no number. Little-endian hex digits are taken as bytes (an odd count: the first one
// alone) in reverse order. Comparison: `<`, `>` or `=` and a number (as C writes one).
// A read that starts at the object's first byte, or runs past its end, is no match.
#pragma once

#include "match/BodySignature.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace Quorin {

class ByteCompare {
public:
    // Does this sub-signature text have the form of a byte comparison?
    static bool IsByteCompare(std::string_view text);
    // nullopt for one whose fields the reference scanner refuses (its line is skipped).
    static std::optional<ByteCompare> Parse(std::string_view text);

    std::uint64_t Reference() const { return reference_; }
    // The patterns of the referenced hex sub-signature; none (the comparison never holds)
    // when it names itself, a missing sub-signature or one that is not a hex signature.
    void SetReference(std::vector<BodySignature> patterns) { patterns_ = std::move(patterns); }

    // Found with `count` 1 when every comparison holds at the last match of the
    // reference, 0 otherwise; Incomplete when the budget or a stop ended the search.
    MatchOutcome Count(const std::uint8_t* data, std::size_t size, const PeImage* pe,
                       MatchBudget& budget, std::uint32_t& count) const;
    // The number at `start` (the read's first byte), as the options read it.
    std::optional<std::int64_t> Read(const std::uint8_t* data, std::size_t size,
                                     std::uint64_t start) const;
    bool Holds(std::int64_t value) const;

private:
    enum class Kind { None, Hex, Decimal, Auto, Binary };
    enum class Order { None, Little, Big };
    struct Comparison {
        char symbol;
        std::int64_t value;
    };

    std::uint64_t reference_ = 0;
    bool backwards_ = false;
    std::uint64_t offset_ = 0;
    Kind kind_ = Kind::None;
    Order order_ = Order::None;
    bool exact_ = false;
    std::uint32_t length_ = 0;
    std::vector<Comparison> comparisons_;
    std::vector<BodySignature> patterns_;
};

} // namespace Quorin
