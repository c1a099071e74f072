#include "formats/Implode.h"

#include <algorithm>

namespace Quorin {

Exploder::Exploder(std::uint16_t flags, ByteInput& input)
    : reader_(input), largeWindow_((flags & 2) != 0), literalTree_((flags & 4) != 0),
      window_(WindowSize, 0) {}

// A tree is stored as a count of bytes less one, then bytes that each give a run of
// symbols of one length: the run less one in the high nibble, the length less one in
// the low.
bool Exploder::ReadTree(PrefixTable& table, std::size_t symbols) {
    std::uint32_t bytes = 0;
    if (!reader_.Get(8, bytes)) {
        return false;
    }
    std::uint8_t lengths[256] = {};
    std::size_t filled = 0;
    for (std::uint32_t i = 0; i <= bytes; ++i) {
        std::uint32_t run = 0;
        if (!reader_.Get(8, run)) {
            return false;
        }
        std::size_t count = (run >> 4) + 1;
        if (filled + count > symbols) {
            return false;
        }
        std::fill(lengths + filled, lengths + filled + count,
                  static_cast<std::uint8_t>((run & 15) + 1));
        filled += count;
    }
    return filled == symbols && table.BuildShannonFano(lengths, symbols);
}

bool Exploder::Start() {
    return (!literalTree_ || ReadTree(literals_, 256)) && ReadTree(lengths_, 64) &&
           ReadTree(distances_, 64);
}

std::size_t Exploder::Read(std::uint8_t* out, std::size_t count) {
    if (!started_) {
        started_ = true;
        failed_ = !Start();
    }
    std::size_t produced = 0;
    const unsigned lowBits = largeWindow_ ? 7 : 6;
    const std::uint32_t minimum = literalTree_ ? 3 : 2;
    while (produced < count && !failed_) {
        if (copy_.left > 0) {
            produced +=
                copy_.Copy(window_.data(), WindowSize, position_, out + produced, count - produced);
            continue;
        }
        std::uint32_t literal = 0;
        if (!reader_.Get(1, literal)) {
            return produced; // the input ended between two codes
        }
        if (literal != 0) {
            std::uint32_t byte = 0;
            if (literalTree_) {
                int symbol = literals_.Decode(reader_);
                failed_ = symbol < 0;
                byte = static_cast<std::uint32_t>(symbol);
            } else {
                failed_ = !reader_.Get(8, byte);
            }
            if (!failed_) {
                window_[position_++ & (WindowSize - 1)] = static_cast<std::uint8_t>(byte);
                out[produced++] = static_cast<std::uint8_t>(byte);
            }
            continue;
        }
        std::uint32_t low = 0;
        if (!reader_.Get(lowBits, low)) {
            failed_ = true;
            break;
        }
        int high = distances_.Decode(reader_);
        int length = high < 0 ? -1 : lengths_.Decode(reader_);
        if (length < 0) {
            failed_ = true;
            break;
        }
        std::uint32_t total = static_cast<std::uint32_t>(length) + minimum;
        if (length == 63) {
            std::uint32_t extra = 0;
            if (!reader_.Get(8, extra)) {
                failed_ = true;
                break;
            }
            total += extra;
        }
        // Bytes before the start of the data read as zeros.
        copy_.Start((static_cast<std::uint32_t>(high) << lowBits | low) + 1, total);
    }
    return failed_ && produced == 0 ? SIZE_MAX : produced;
}

} // namespace Quorin
