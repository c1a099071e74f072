#include "formats/PrefixCodes.h"

#include <algorithm>
#include <numeric>

namespace Quorin {

void PrefixTable::Place(std::uint32_t code, unsigned length, unsigned symbol) {
    // The stream holds a code's first bit in its lowest bit: the table is indexed by the
    // code's bits reversed.
    std::uint32_t reversed = 0;
    for (unsigned i = 0; i < length; ++i) {
        reversed |= ((code >> i) & 1u) << (length - 1 - i);
    }
    const std::uint32_t entry = symbol << 5 | length;
    for (std::uint32_t index = reversed; index < entries_.size(); index += 1u << length) {
        entries_[index] = entry;
    }
}

bool PrefixTable::BuildCanonical(const std::uint8_t* lengths, std::size_t count) {
    unsigned counts[MaxBits + 1] = {};
    unsigned longest = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (lengths[i] > MaxBits) {
            return false;
        }
        ++counts[lengths[i]];
        longest = std::max<unsigned>(longest, lengths[i]);
    }
    if (longest == 0) {
        return false;
    }
    // Over-subscribed codes are damage; incomplete ones (a lone distance code) are not,
    // but a code that lands in their gap is.
    std::uint32_t next[MaxBits + 2] = {};
    std::uint32_t code = 0;
    for (unsigned bits = 1; bits <= MaxBits; ++bits) {
        code = (code + counts[bits - 1] * (bits > 1 ? 1u : 0u)) << 1;
        next[bits] = code;
        if (counts[bits] > (1u << bits) || next[bits] + counts[bits] > (1u << bits)) {
            return false;
        }
    }
    bits_ = longest;
    entries_.assign(std::size_t{1} << longest, 0);
    for (std::size_t i = 0; i < count; ++i) {
        if (lengths[i] != 0) {
            Place(next[lengths[i]]++, lengths[i], static_cast<unsigned>(i));
        }
    }
    return true;
}

bool PrefixTable::BuildShannonFano(const std::uint8_t* lengths, std::size_t count) {
    std::vector<unsigned> order(count);
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(),
                     [&](unsigned a, unsigned b) { return lengths[a] < lengths[b]; });
    std::uint64_t space = 0;
    unsigned longest = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (lengths[i] == 0 || lengths[i] > MaxBits) {
            return false;
        }
        space += std::uint64_t{1} << (MaxBits - lengths[i]);
        longest = std::max<unsigned>(longest, lengths[i]);
    }
    if (count == 0 || space > (std::uint64_t{1} << MaxBits)) {
        return false;
    }
    bits_ = longest;
    entries_.assign(std::size_t{1} << longest, 0);
    // From the longest down: each code is the last one plus the step of its length, the
    // codes left-aligned in 16 bits.
    std::uint32_t code = 0;
    std::uint32_t step = 0;
    unsigned last = 0;
    for (std::size_t i = count; i-- > 0;) {
        unsigned symbol = order[i];
        unsigned length = lengths[symbol];
        code += step;
        if (length != last) {
            last = length;
            step = 1u << (MaxBits - length);
        }
        Place((code & 0xffffu) >> (MaxBits - length), length, symbol);
    }
    return true;
}

} // namespace Quorin
