#include "ImplodeWriter.h"

#include <algorithm>
#include <numeric>
#include <vector>

namespace EngineTest {

namespace {

class BitWriter {
public:
    // `count` bits of `value`, lowest first.
    void Bits(std::uint32_t value, unsigned count) {
        for (unsigned i = 0; i < count; ++i) {
            Bit((value >> i) & 1u);
        }
    }
    // A prefix code, its first (most significant) bit first.
    void Code(std::uint32_t code, unsigned length) {
        for (unsigned i = length; i-- > 0;) {
            Bit((code >> i) & 1u);
        }
    }
    std::string Finish() {
        if (used_ != 0) {
            out_ += static_cast<char>(byte_);
        }
        return out_;
    }
    std::string& Bytes() { return out_; }

private:
    void Bit(unsigned bit) {
        byte_ |= bit << used_;
        if (++used_ == 8) {
            out_ += static_cast<char>(byte_);
            byte_ = 0;
            used_ = 0;
        }
    }
    std::string out_;
    unsigned byte_ = 0;
    unsigned used_ = 0;
};

struct Tree {
    std::vector<std::uint8_t> lengths;
    std::vector<std::uint32_t> codes;
};

// The codes of the lengths as the format builds them: sorted by length (stably), the
// longest first taking the lowest codes, left-aligned in 16 bits.
Tree MakeTree(std::vector<std::uint8_t> lengths) {
    Tree tree{std::move(lengths), {}};
    const std::size_t n = tree.lengths.size();
    tree.codes.resize(n);
    std::vector<unsigned> order(n);
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(),
                     [&](unsigned a, unsigned b) { return tree.lengths[a] < tree.lengths[b]; });
    std::uint32_t code = 0;
    std::uint32_t step = 0;
    unsigned last = 0;
    for (std::size_t i = n; i-- > 0;) {
        unsigned symbol = order[i];
        code += step;
        if (tree.lengths[symbol] != last) {
            last = tree.lengths[symbol];
            step = 1u << (16 - last);
        }
        tree.codes[symbol] = (code & 0xffffu) >> (16 - last);
    }
    return tree;
}

// The stored form: a count of bytes less one, then runs of up to 16 equal lengths.
void WriteTree(std::string& out, const Tree& tree) {
    std::string runs;
    for (std::size_t i = 0; i < tree.lengths.size();) {
        std::size_t run = 1;
        while (run < 16 && i + run < tree.lengths.size() &&
               tree.lengths[i + run] == tree.lengths[i]) {
            ++run;
        }
        runs += static_cast<char>((run - 1) << 4 | (tree.lengths[i] - 1));
        i += run;
    }
    out += static_cast<char>(runs.size() - 1);
    out += runs;
}

std::vector<std::uint8_t> Lengths(std::size_t count, auto lengthOf) {
    std::vector<std::uint8_t> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = static_cast<std::uint8_t>(lengthOf(i));
    }
    return out;
}

} // namespace

std::string Implode(const std::string& data, std::uint16_t flags) {
    const bool large = (flags & ImplodeLargeWindow) != 0;
    const bool literalTree = (flags & ImplodeLiteralTree) != 0;
    // Complete codes: 100 of 7 bits, 40 of 8, 11 of 9, 41 of 10 and 64 of 16 (the bytes
    // below 64); 16 of 5, 16 of 6 and 32 of 7; 8 of 4, 24 of 6 and 32 of 8.
    const Tree literals = MakeTree(Lengths(256, [](std::size_t s) {
        return s < 64 ? 16 : s < 105 ? 10 : s < 116 ? 9 : s < 156 ? 8 : 7;
    }));
    const Tree lengths = MakeTree(Lengths(64, [](std::size_t s) {
        return s < 16 ? 5 : s < 32 ? 6 : 7;
    }));
    const Tree distances = MakeTree(Lengths(64, [](std::size_t s) {
        return s < 8 ? 4 : s < 32 ? 6 : 8;
    }));
    BitWriter out;
    if (literalTree) {
        WriteTree(out.Bytes(), literals);
    }
    WriteTree(out.Bytes(), lengths);
    WriteTree(out.Bytes(), distances);

    const unsigned lowBits = large ? 7 : 6;
    const std::size_t window = std::size_t{1} << (lowBits + 6);
    const std::size_t minimum = literalTree ? 3 : 2;
    const std::size_t longest = minimum + 63 + 255;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    std::vector<int> head(1 << 16, -1);
    std::vector<int> previous(data.size(), -1);
    auto hash = [&](std::size_t at) {
        return (bytes[at] << 8 ^ bytes[at + 1] * 31u ^ bytes[at + 2] * 131u) & 0xffffu;
    };
    auto insert = [&](std::size_t at) {
        if (at + 2 < data.size()) {
            previous[at] = head[hash(at)];
            head[hash(at)] = static_cast<int>(at);
        }
    };
    for (std::size_t at = 0; at < data.size();) {
        std::size_t bestLength = 0;
        std::size_t bestDistance = 0;
        if (at + 2 < data.size()) {
            int candidate = head[hash(at)];
            for (int tries = 0; candidate >= 0 && tries < 64; ++tries) {
                std::size_t distance = at - static_cast<std::size_t>(candidate);
                if (distance > window) {
                    break;
                }
                std::size_t length = 0;
                while (length < longest && at + length < data.size() &&
                       bytes[candidate + length] == bytes[at + length]) {
                    ++length;
                }
                if (length > bestLength) {
                    bestLength = length;
                    bestDistance = distance;
                    if (length == longest) {
                        break;
                    }
                }
                candidate = previous[static_cast<std::size_t>(candidate)];
            }
        }
        if (bestLength >= minimum) {
            std::uint32_t value = static_cast<std::uint32_t>(bestDistance - 1);
            std::uint32_t length = static_cast<std::uint32_t>(bestLength - minimum);
            out.Bits(0, 1);
            out.Bits(value & ((1u << lowBits) - 1), lowBits);
            std::uint32_t high = value >> lowBits;
            out.Code(distances.codes[high], distances.lengths[high]);
            std::uint32_t coded = std::min<std::uint32_t>(length, 63);
            out.Code(lengths.codes[coded], lengths.lengths[coded]);
            if (coded == 63) {
                out.Bits(length - 63, 8);
            }
            for (std::size_t i = 0; i < bestLength; ++i) {
                insert(at++);
            }
            continue;
        }
        out.Bits(1, 1);
        if (literalTree) {
            out.Code(literals.codes[bytes[at]], literals.lengths[bytes[at]]);
        } else {
            out.Bits(bytes[at], 8);
        }
        insert(at++);
    }
    return out.Finish();
}

} // namespace EngineTest
