// Deflate decoded by our own code, for the variants zlib's inflate does not read:
// Deflate64 (ZIP method 9: a 64 KB window, length code 285 with 16 extra bits, distance
// codes 30 and 31), and MSZIP's series of deflate streams, each after a "CK" mark, whose
// window carries over from one to the next. Plain deflate stays with zlib.
#pragma once

#include "formats/PrefixCodes.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Quorin {

class WindowInflater {
public:
    enum class Variant {
        Deflate64, // one stream
        Mszip,     // "CK" and a deflate stream, again and again, to the end of the input
    };
    WindowInflater(Variant variant, ByteInput& input);
    ~WindowInflater();
    WindowInflater(const WindowInflater&) = delete;
    WindowInflater& operator=(const WindowInflater&) = delete;

    // Up to `count` bytes into `out`: the count, 0 at the end of the data, SIZE_MAX when
    // the data is damaged (after which nothing more is read).
    std::size_t Read(std::uint8_t* out, std::size_t count);

private:
    enum class State { Start, Header, Stored, Codes, End, Done, Failed };
    bool StartStream();
    bool ReadHeader();
    bool ReadDynamicTables();
    void Emit(std::uint8_t byte, std::uint8_t* out, std::size_t& produced) {
        window_[position_++ & WindowMask] = byte;
        out[produced++] = byte;
    }

    static constexpr std::size_t WindowSize = 1u << 16;
    static constexpr std::size_t WindowMask = WindowSize - 1;

    Variant variant_;
    LsbBitReader reader_;
    State state_ = State::Start;
    bool lastBlock_ = false;
    std::uint32_t storedLeft_ = 0;
    MatchCopy copy_;             // of a match not yet copied out
    std::uint64_t position_ = 0; // bytes produced, across streams
    std::vector<std::uint8_t> window_;
    PrefixTable literals_;
    PrefixTable distances_;
    PrefixTable lengthCode_; // a dynamic block's code of its code lengths
};

} // namespace Quorin
