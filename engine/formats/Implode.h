// ZIP's method 6, implode: a 4 KB or 8 KB sliding dictionary whose matches (and, with a
// third tree, literals) are coded with Shannon-Fano trees stored at the start of the
// data. The data has no end mark: it ends at the size the headers state.
#pragma once

#include "formats/PrefixCodes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Quorin {

class Exploder {
public:
    // `flags` is the member's general purpose flag word: bit 1 an 8 KB dictionary, bit 2
    // a literal tree.
    Exploder(std::uint16_t flags, ByteInput& input);

    // Up to `count` bytes into `out`: the count, 0 once the input has ended between two
    // codes, SIZE_MAX when the data is damaged.
    std::size_t Read(std::uint8_t* out, std::size_t count);

private:
    bool ReadTree(PrefixTable& table, std::size_t symbols);
    bool Start();

    static constexpr std::size_t WindowSize = 1u << 13;
    LsbBitReader reader_;
    bool largeWindow_;
    bool literalTree_;
    bool started_ = false;
    bool failed_ = false;
    MatchCopy copy_; // of a match not yet copied out
    std::uint64_t position_ = 0;
    std::vector<std::uint8_t> window_; // zeros before the start of the data
    PrefixTable literals_;
    PrefixTable lengths_;
    PrefixTable distances_;
};

} // namespace Quorin
