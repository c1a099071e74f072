#include "formats/PrefixCodes.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace Quorin {

namespace {

// A code's bits in the order the stream holds them: its first bit lowest.
std::uint32_t Reversed(std::uint32_t code, unsigned length) {
    std::uint32_t reversed = 0;
    for (unsigned i = 0; i < length; ++i) {
        reversed |= ((code >> i) & 1u) << (length - 1 - i);
    }
    return reversed;
}

} // namespace

std::size_t MatchCopy::Copy(std::uint8_t* ring, std::size_t ringSize, std::uint64_t& position,
                            std::uint8_t* out, std::size_t count) {
    const std::size_t mask = ringSize - 1;
    const std::size_t run = std::min<std::size_t>(left, count);
    std::size_t made = 0;
    if (distance == 1 && run > 0) {
        // A run of the byte before: as many as the ring holds before it wraps at a time.
        const std::uint8_t byte = ring[(position - 1) & mask];
        while (made < run) {
            const std::size_t to = static_cast<std::size_t>(position & mask);
            const std::size_t chunk = std::min(run - made, ringSize - to);
            std::memset(ring + to, byte, chunk);
            std::memset(out + made, byte, chunk);
            position += chunk;
            made += chunk;
        }
        done += made;
    }
    while (made < run) {
        // The farthest multiple of the distance that still lies within this match's
        // source and what it made (and within the ring).
        const std::uint64_t reach = std::min<std::uint64_t>(done + distance, ringSize);
        const std::size_t period = static_cast<std::size_t>(reach / distance * distance);
        const std::size_t to = static_cast<std::size_t>(position & mask);
        const std::size_t from = static_cast<std::size_t>((position - period) & mask);
        const std::size_t chunk = std::min({run - made, period, ringSize - to, ringSize - from});
        // Where the ring wraps the source may lie just after the destination: a move
        // forward, as byte by byte.
        std::memmove(ring + to, ring + from, chunk);
        std::memcpy(out + made, ring + to, chunk);
        position += chunk;
        done += chunk;
        made += chunk;
    }
    left -= static_cast<std::uint32_t>(made);
    return made;
}

void PrefixTable::Fill(unsigned longest) {
    const std::vector<Code>& codes = codes_;
    primary_ = std::min(longest, PrimaryBits);
    longest_ = longest;
    const std::uint32_t size = 1u << primary_;
    entries_.assign(size, 0);
    std::vector<unsigned>& subBits = subBits_;
    subBits.assign(size, 0);
    for (const Code& code : codes) {
        const std::uint32_t reversed = Reversed(code.bits, code.length);
        if (code.length <= primary_) {
            for (std::uint32_t i = reversed; i < size; i += 1u << code.length) {
                entries_[i] = code.symbol << SymbolShift | code.length;
            }
        } else {
            unsigned& bits = subBits[reversed & (size - 1)];
            bits = std::max(bits, code.length - primary_);
        }
    }
    for (std::uint32_t i = 0; i < size; ++i) {
        if (subBits[i] != 0) {
            entries_[i] =
                static_cast<std::uint32_t>(entries_.size()) << SymbolShift | Link | subBits[i];
            entries_.resize(entries_.size() + (std::size_t{1} << subBits[i]), 0);
        }
    }
    for (const Code& code : codes) {
        if (code.length <= primary_) {
            continue;
        }
        const std::uint32_t reversed = Reversed(code.bits, code.length);
        const std::uint32_t link = entries_[reversed & (size - 1)];
        const std::uint32_t start = link >> SymbolShift;
        const std::uint32_t span = 1u << (link & LengthMask);
        for (std::uint32_t i = reversed >> primary_; i < span;
             i += 1u << (code.length - primary_)) {
            entries_[start + i] = code.symbol << SymbolShift | code.length;
        }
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
    codes_.clear();
    for (std::size_t i = 0; i < count; ++i) {
        if (lengths[i] != 0) {
            codes_.push_back({next[lengths[i]]++, lengths[i], static_cast<unsigned>(i)});
        }
    }
    Fill(longest);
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
    codes_.clear();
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
        codes_.push_back({(code & 0xffffu) >> (MaxBits - length), length, symbol});
    }
    Fill(longest);
    return true;
}

} // namespace Quorin
