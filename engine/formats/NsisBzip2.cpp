#include "formats/NsisBzip2.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace Quorin {

namespace {

constexpr std::uint32_t BlockMark = 0x31;
constexpr std::uint32_t EndMark = 0x17;
constexpr std::uint32_t MaxBlock = 900000;
constexpr unsigned MaxGroups = 6;
constexpr unsigned MaxSelectors = 18002;
constexpr unsigned MaxCodeLength = 20;
constexpr unsigned MaxAlphabet = 258;
constexpr unsigned GroupSize = 50;
constexpr unsigned TableBits = 10; // codes this long or shorter are looked up at once

// One of a block's Huffman codes: canonical, symbols of one length in their order.
struct Code {
    std::array<std::uint16_t, MaxCodeLength + 1> count{};
    std::array<std::uint32_t, MaxCodeLength + 1> first{};
    std::array<std::uint16_t, MaxCodeLength + 1> index{};
    std::array<std::uint16_t, MaxAlphabet> symbols{};
    // By the next TableBits bits: the symbol and its length (0: a longer code).
    std::array<std::uint16_t, 1u << TableBits> table{};

    void Build(const std::uint8_t* lengths, unsigned alphabet) {
        count.fill(0);
        for (unsigned i = 0; i < alphabet; ++i) {
            ++count[lengths[i]];
        }
        count[0] = 0;
        std::uint32_t code = 0;
        std::uint16_t at = 0;
        table.fill(0);
        for (unsigned len = 1; len <= MaxCodeLength; ++len) {
            code = (code + count[len - 1]) << 1;
            first[len] = code;
            index[len] = at;
            std::uint32_t next = code;
            for (unsigned i = 0; i < alphabet; ++i) {
                if (lengths[i] != len) {
                    continue;
                }
                symbols[at++] = static_cast<std::uint16_t>(i);
                if (len <= TableBits && next < (1u << len)) {
                    const std::uint32_t from = next << (TableBits - len);
                    for (std::uint32_t k = 0; k < (1u << (TableBits - len)); ++k) {
                        table[from + k] = static_cast<std::uint16_t>(i << 5 | len);
                    }
                }
                ++next;
            }
        }
    }
};

} // namespace

bool NsisBzip2Decoder::Bits(unsigned n, std::uint32_t& value) {
    while (held_ < n) {
        if (inLeft_ == 0 && !source_(in_, inLeft_)) {
            inLeft_ = 0;
            return false;
        }
        if (inLeft_ == 0) {
            continue;
        }
        bits_ = bits_ << 8 | *in_++;
        --inLeft_;
        held_ += 8;
    }
    held_ -= n;
    value = static_cast<std::uint32_t>(bits_ >> held_) & ((1u << n) - 1);
    return true;
}

std::uint32_t NsisBzip2Decoder::Peek(unsigned n) {
    while (held_ < n && (inLeft_ != 0 || source_(in_, inLeft_))) {
        if (inLeft_ == 0) {
            continue;
        }
        bits_ = bits_ << 8 | *in_++;
        --inLeft_;
        held_ += 8;
    }
    // Past the end of the input the bits read as zeros.
    const std::uint64_t bits = held_ >= n ? bits_ >> (held_ - n) : bits_ << (n - held_);
    return static_cast<std::uint32_t>(bits) & ((1u << n) - 1);
}

bool NsisBzip2Decoder::ReadBlock() {
    std::uint32_t v = 0;
    std::uint32_t origin = 0;
    if (!Bits(24, origin)) {
        return false;
    }
    std::uint32_t used16 = 0;
    if (!Bits(16, used16)) {
        return false;
    }
    std::array<std::uint8_t, 256> seqToByte{};
    unsigned inUse = 0;
    for (unsigned i = 0; i < 16; ++i) {
        if ((used16 >> (15 - i) & 1) == 0) {
            continue;
        }
        std::uint32_t used = 0;
        if (!Bits(16, used)) {
            return false;
        }
        for (unsigned j = 0; j < 16; ++j) {
            if ((used >> (15 - j) & 1) != 0) {
                seqToByte[inUse++] = static_cast<std::uint8_t>(i * 16 + j);
            }
        }
    }
    std::uint32_t groups = 0;
    std::uint32_t selectors = 0;
    if (inUse == 0 || !Bits(3, groups) || groups < 2 || groups > MaxGroups ||
        !Bits(15, selectors) || selectors == 0) {
        return false;
    }
    const unsigned alphabet = inUse + 2;
    // The selectors, move-to-front coded in unary; those past the most a block can use are
    // read and dropped.
    std::vector<std::uint8_t> selector(std::min(selectors, std::uint32_t{MaxSelectors}));
    std::array<std::uint8_t, MaxGroups> order{0, 1, 2, 3, 4, 5};
    for (std::uint32_t i = 0; i < selectors; ++i) {
        std::uint32_t j = 0;
        while (true) {
            if (!Bit(v)) {
                return false;
            }
            if (v == 0) {
                break;
            }
            if (++j >= groups) {
                return false;
            }
        }
        std::uint8_t group = order[j];
        std::memmove(order.data() + 1, order.data(), j);
        order[0] = group;
        if (i < selector.size()) {
            selector[i] = group;
        }
    }
    std::array<Code, MaxGroups> codes;
    for (std::uint32_t t = 0; t < groups; ++t) {
        std::uint8_t lengths[MaxAlphabet] = {};
        std::uint32_t length = 0;
        if (!Bits(5, length)) {
            return false;
        }
        for (unsigned i = 0; i < alphabet; ++i) {
            while (true) {
                if (length < 1 || length > MaxCodeLength || !Bit(v)) {
                    return false;
                }
                if (v == 0) {
                    break;
                }
                if (!Bit(v)) {
                    return false;
                }
                length = v == 0 ? length + 1 : length - 1;
            }
            lengths[i] = static_cast<std::uint8_t>(length);
        }
        codes[t].Build(lengths, alphabet);
    }

    // The move-to-front values and runs, into the block.
    tt_.resize(MaxBlock);
    std::array<std::uint8_t, 256> mtf{};
    for (unsigned i = 0; i < 256; ++i) {
        mtf[i] = static_cast<std::uint8_t>(i);
    }
    std::array<std::uint32_t, 257> counts{};
    const unsigned endOfBlock = inUse + 1;
    std::uint32_t size = 0;
    std::size_t group = 0;
    unsigned groupLeft = 0;
    std::uint32_t run = 0;
    std::uint32_t weight = 1;
    while (true) {
        if (groupLeft == 0) {
            if (group >= selector.size()) {
                return false;
            }
            ++group;
            groupLeft = GroupSize;
        }
        --groupLeft;
        const Code& code = codes[selector[group - 1]];
        std::uint32_t value = 0;
        int symbol = -1;
        const std::uint16_t hit = code.table[Peek(TableBits)];
        if ((hit & 31) != 0 && (hit & 31) <= held_) {
            held_ -= hit & 31;
            symbol = hit >> 5;
        }
        for (unsigned len = 1; symbol < 0 && len <= MaxCodeLength; ++len) {
            if (!Bit(v)) {
                return false;
            }
            value = value << 1 | v;
            if (code.count[len] != 0 && value - code.first[len] < code.count[len]) {
                symbol = code.symbols[code.index[len] + (value - code.first[len])];
                break;
            }
        }
        if (symbol < 0) {
            return false;
        }
        if (symbol <= 1) { // RUNA, RUNB: a run of the front byte, its length in base 2
            if (weight > MaxBlock) {
                return false;
            }
            run += weight << symbol;
            weight <<= 1;
            continue;
        }
        if (run != 0) {
            if (run > MaxBlock - size) {
                return false;
            }
            std::uint8_t byte = seqToByte[mtf[0]];
            counts[byte] += run;
            std::fill(tt_.begin() + size, tt_.begin() + size + run, byte);
            size += run;
            run = 0;
            weight = 1;
        }
        if (static_cast<unsigned>(symbol) == endOfBlock) {
            break;
        }
        if (size >= MaxBlock) {
            return false;
        }
        unsigned at = static_cast<unsigned>(symbol) - 1;
        std::uint8_t front = mtf[at];
        std::memmove(mtf.data() + 1, mtf.data(), at);
        mtf[0] = front;
        std::uint8_t byte = seqToByte[front];
        ++counts[byte];
        tt_[size++] = byte;
    }
    if (origin >= size) {
        return false;
    }
    // The inverse transform: each position learns the one that follows it.
    std::array<std::uint32_t, 256> start{};
    std::uint32_t sum = 0;
    for (unsigned b = 0; b < 256; ++b) {
        start[b] = sum;
        sum += counts[b];
    }
    for (std::uint32_t i = 0; i < size; ++i) {
        std::uint8_t byte = static_cast<std::uint8_t>(tt_[i] & 0xFF);
        tt_[start[byte]++] |= i << 8;
    }
    tPos_ = tt_[origin] >> 8;
    left_ = size;
    last_ = -1;
    same_ = 0;
    repeat_ = 0;
    return true;
}

std::size_t NsisBzip2Decoder::Read(std::uint8_t* out, std::size_t count) {
    if (failed_) {
        return SIZE_MAX;
    }
    std::size_t produced = 0;
    while (produced < count) {
        if (repeat_ > 0) {
            std::size_t n = std::min<std::size_t>(repeat_, count - produced);
            std::memset(out + produced, last_, n);
            produced += n;
            repeat_ -= static_cast<unsigned>(n);
            continue;
        }
        if (left_ == 0) {
            if (ended_) {
                break;
            }
            std::uint32_t mark = 0;
            if (!Bits(8, mark) || (mark != BlockMark && mark != EndMark) ||
                (mark == BlockMark && !ReadBlock())) {
                failed_ = true;
                return produced != 0 ? produced : SIZE_MAX;
            }
            ended_ = mark == EndMark;
            continue;
        }
        tPos_ = tt_[tPos_];
        std::uint8_t byte = static_cast<std::uint8_t>(tPos_ & 0xFF);
        tPos_ >>= 8;
        --left_;
        if (same_ == 4) {
            repeat_ = byte; // four in a row, then how many more
            same_ = 0;
            continue;
        }
        if (byte == last_) {
            ++same_;
        } else {
            last_ = byte;
            same_ = 1;
        }
        out[produced++] = byte;
    }
    return produced;
}

} // namespace Quorin
