// The bzip2 variant of installer data blocks: bzip2's blocks (Huffman-coded move-to-front
// values over a Burrows-Wheeler transform, runs of four and a count) without the stream
// header, the 48-bit block and end marks (one byte each: 0x31 before a block, 0x17 at the
// end), without the block and stream checksums and without the randomised-block bit. Decoded a
// piece at a time, a block of at most 900,000 bytes held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace Quorin {

class NsisBzip2Decoder {
public:
    // Hands the next piece of compressed input: false once there is none.
    using Source = std::function<bool(const std::uint8_t*& data, std::size_t& size)>;
    explicit NsisBzip2Decoder(Source source) : source_(std::move(source)) {}

    // Up to `count` decoded bytes into `out`: the count, 0 at the end mark, SIZE_MAX when the
    // data is damaged or ends before its end mark.
    std::size_t Read(std::uint8_t* out, std::size_t count);

private:
    bool Bit(std::uint32_t& value) { return Bits(1, value); }
    bool Bits(unsigned n, std::uint32_t& value);
    // The next `n` bits (at most 24) without taking them.
    std::uint32_t Peek(unsigned n);
    bool ReadBlock();

    Source source_;
    const std::uint8_t* in_ = nullptr;
    std::size_t inLeft_ = 0;
    std::uint64_t bits_ = 0;
    unsigned held_ = 0;

    std::vector<std::uint32_t> tt_; // the block: low byte its symbol, above it the next index
    std::uint32_t tPos_ = 0;
    std::uint32_t left_ = 0; // transformed bytes of the block still to hand out
    int last_ = -1;          // the byte of the current run, -1 after a count
    unsigned same_ = 0;      // how many times it came in a row
    unsigned repeat_ = 0;    // copies of it a count still asks for
    bool ended_ = false;
    bool failed_ = false;
};

} // namespace Quorin
