// What the decoders of our own share: compressed bytes read a piece at a time, a bit
// reader that takes them least significant bit first, and lookup tables of prefix codes
// (deflate's canonical Huffman codes, implode's Shannon-Fano codes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Quorin {

// Where compressed bytes come from: the next piece (valid until the next call), false
// once there is none left.
class ByteInput {
public:
    virtual ~ByteInput() = default;
    virtual bool Next(const std::uint8_t*& data, std::size_t& size) = 0;
};

class LsbBitReader {
public:
    explicit LsbBitReader(ByteInput& input) : input_(input) {}

    // Makes `count` (at most 32) bits available; false when the input ends first (what
    // there was stays available).
    bool Need(unsigned count) {
        while (held_ < count) {
            if (next_ == end_ && !Fill()) {
                return false;
            }
            bits_ |= std::uint64_t{*next_++} << held_;
            held_ += 8;
        }
        return true;
    }
    unsigned Held() const { return held_; }
    std::uint32_t Peek(unsigned count) const {
        return static_cast<std::uint32_t>(bits_ & ((std::uint64_t{1} << count) - 1));
    }
    void Drop(unsigned count) {
        bits_ >>= count;
        held_ -= count;
    }
    bool Get(unsigned count, std::uint32_t& value) {
        if (!Need(count)) {
            return false;
        }
        value = Peek(count);
        Drop(count);
        return true;
    }
    // Drops the bits up to the next byte boundary.
    void AlignToByte() { Drop(held_ % 8); }
    // True when no bit is held and the input has ended.
    bool AtEnd() { return held_ == 0 && next_ == end_ && !Fill(); }

private:
    bool Fill() {
        const std::uint8_t* data = nullptr;
        std::size_t size = 0;
        while (!ended_ && size == 0) {
            ended_ = !input_.Next(data, size);
        }
        if (size == 0) {
            return false;
        }
        next_ = data;
        end_ = data + size;
        return true;
    }

    ByteInput& input_;
    const std::uint8_t* next_ = nullptr;
    const std::uint8_t* end_ = nullptr;
    std::uint64_t bits_ = 0;
    unsigned held_ = 0;
    bool ended_ = false;
};

// A match of an LZ77 decoder being copied out: `distance` back in a ring of the last bytes
// made (a power of two long, no shorter than the longest distance), `left` bytes still to
// come. Copied a stretch at a time: a match repeats its source with the period of its
// distance, so once it has made some bytes a copy from a multiple of that distance back
// gives the same bytes and moves more at once (a run of one byte value in a few steps).
struct MatchCopy {
    std::uint32_t distance = 0;
    std::uint32_t left = 0;
    std::uint64_t done = 0; // bytes of it made so far

    void Start(std::uint32_t matchDistance, std::uint32_t length) {
        distance = matchDistance;
        left = length;
        done = 0;
    }
    // Up to `count` bytes of it into `out` and the ring, `position` (the bytes made
    // before) moved on: the count.
    std::size_t Copy(std::uint8_t* ring, std::size_t ringSize, std::uint64_t& position,
                     std::uint8_t* out, std::size_t count);
};

// A prefix code as a table indexed by the next bits of the stream: codes of up to 9 bits
// in one table, longer ones in a second table behind their first 9 bits, so that building
// one costs about five hundred entries and the codes it holds, however long they are.
class PrefixTable {
public:
    static constexpr unsigned MaxBits = 16;
    // Deflate's canonical codes from the code lengths of `count` symbols (0: not used).
    // False for a code that is over-subscribed or uses no symbol.
    bool BuildCanonical(const std::uint8_t* lengths, std::size_t count);
    // Implode's Shannon-Fano codes: the symbols sorted by length (stably), the longest
    // taking the lowest codes. Every symbol has a length of 1 to 16.
    bool BuildShannonFano(const std::uint8_t* lengths, std::size_t count);

    // The next symbol, or -1 when the bits held match no code (damage, or the end of
    // the input).
    int Decode(LsbBitReader& reader) const {
        reader.Need(longest_);
        std::uint32_t entry = entries_[reader.Peek(primary_)];
        if ((entry & Link) != 0) {
            const unsigned sub = entry & LengthMask;
            entry = entries_[(entry >> SymbolShift) + (reader.Peek(primary_ + sub) >> primary_)];
        }
        const unsigned length = entry & LengthMask;
        if (length == 0 || length > reader.Held()) {
            return -1;
        }
        reader.Drop(length);
        return static_cast<int>(entry >> SymbolShift);
    }

private:
    struct Code {
        std::uint32_t bits; // most significant bit first
        unsigned length;
        unsigned symbol;
    };
    // Lays out the tables of the prefix-free `codes_`, whose longest is `longest` bits.
    void Fill(unsigned longest);

    static constexpr unsigned PrimaryBits = 9;
    static constexpr std::uint32_t LengthMask = 0x1f;
    static constexpr std::uint32_t Link = 0x20; // the entry leads to a second table
    static constexpr unsigned SymbolShift = 6;
    // symbol << 6 | length (0: no code), or second table's start << 6 | Link | its bits
    std::vector<std::uint32_t> entries_;
    unsigned primary_ = 0;
    unsigned longest_ = 0;
    // Kept from one build to the next (a deflate stream builds tables for every block).
    std::vector<Code> codes_;
    std::vector<unsigned> subBits_;
};

} // namespace Quorin
