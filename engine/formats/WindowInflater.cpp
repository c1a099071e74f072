#include "formats/WindowInflater.h"

#include <algorithm>

namespace Quorin {

namespace {

constexpr std::uint16_t LengthBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                          15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                          67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::uint8_t LengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                          2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
constexpr std::uint32_t DistanceBase[32] = {1,    2,    3,    4,     5,     7,     9,     13,
                                            17,   25,   33,   49,    65,    97,    129,   193,
                                            257,  385,  513,  769,   1025,  1537,  2049,  3073,
                                            4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::uint8_t DistanceExtra[32] = {0,  0,  0,  0,  1,  1,  2,  2,  3,  3, 4,
                                            4,  5,  5,  6,  6,  7,  7,  8,  8,  9, 9,
                                            10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// The order in which the code length code's lengths are sent.
constexpr std::uint8_t LengthOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                          11, 4,  12, 3, 13, 2, 14, 1, 15};

} // namespace

WindowInflater::WindowInflater(Variant variant, ByteInput& input)
    : variant_(variant), reader_(input), window_(WindowSize, 0) {}

WindowInflater::~WindowInflater() = default;

bool WindowInflater::StartStream() {
    lastBlock_ = false;
    if (variant_ == Variant::Deflate64) {
        return true;
    }
    // Each MSZIP block starts at a byte with "CK" (in some files after its 2-byte size).
    reader_.AlignToByte();
    std::uint32_t mark = 0;
    if (!reader_.Get(16, mark)) {
        return false;
    }
    if (mark != 0x4b43) {
        if (!reader_.Get(16, mark) || mark != 0x4b43) {
            return false;
        }
    }
    return true;
}

bool WindowInflater::ReadDynamicTables() {
    std::uint32_t literalCount = 0;
    std::uint32_t distanceCount = 0;
    std::uint32_t lengthCount = 0;
    if (!reader_.Get(5, literalCount) || !reader_.Get(5, distanceCount) ||
        !reader_.Get(4, lengthCount)) {
        return false;
    }
    literalCount += 257;
    distanceCount += 1;
    lengthCount += 4;
    if (literalCount > 286 || distanceCount > 32) {
        return false;
    }
    std::uint8_t lengthLengths[19] = {};
    for (std::uint32_t i = 0; i < lengthCount; ++i) {
        std::uint32_t value = 0;
        if (!reader_.Get(3, value)) {
            return false;
        }
        lengthLengths[LengthOrder[i]] = static_cast<std::uint8_t>(value);
    }
    PrefixTable& lengthCode = lengthCode_;
    if (!lengthCode.BuildCanonical(lengthLengths, 19)) {
        return false;
    }
    std::uint8_t lengths[286 + 32] = {};
    const std::uint32_t total = literalCount + distanceCount;
    for (std::uint32_t i = 0; i < total;) {
        int symbol = lengthCode.Decode(reader_);
        if (symbol < 0) {
            return false;
        }
        if (symbol < 16) {
            lengths[i++] = static_cast<std::uint8_t>(symbol);
            continue;
        }
        std::uint32_t repeat = 0;
        std::uint8_t value = 0;
        if (symbol == 16) {
            if (i == 0 || !reader_.Get(2, repeat)) {
                return false;
            }
            value = lengths[i - 1];
            repeat += 3;
        } else if (symbol == 17) {
            if (!reader_.Get(3, repeat)) {
                return false;
            }
            repeat += 3;
        } else {
            if (!reader_.Get(7, repeat)) {
                return false;
            }
            repeat += 11;
        }
        if (i + repeat > total) {
            return false;
        }
        std::fill(lengths + i, lengths + i + repeat, value);
        i += repeat;
    }
    if (lengths[256] == 0) {
        return false; // a block that cannot end
    }
    return literals_.BuildCanonical(lengths, literalCount) &&
           distances_.BuildCanonical(lengths + literalCount, distanceCount);
}

bool WindowInflater::ReadHeader() {
    std::uint32_t header = 0;
    if (!reader_.Get(3, header)) {
        return false;
    }
    lastBlock_ = (header & 1) != 0;
    switch (header >> 1) {
    case 0: {
        reader_.AlignToByte();
        std::uint32_t length = 0;
        std::uint32_t check = 0;
        if (!reader_.Get(16, length) || !reader_.Get(16, check) || (length ^ 0xffffu) != check) {
            return false;
        }
        storedLeft_ = length;
        state_ = State::Stored;
        return true;
    }
    case 1: {
        std::uint8_t lengths[288 + 32];
        std::fill(lengths, lengths + 144, 8);
        std::fill(lengths + 144, lengths + 256, 9);
        std::fill(lengths + 256, lengths + 280, 7);
        std::fill(lengths + 280, lengths + 288, 8);
        std::fill(lengths + 288, lengths + 320, 5);
        if (!literals_.BuildCanonical(lengths, 288) ||
            !distances_.BuildCanonical(lengths + 288, 32)) {
            return false;
        }
        state_ = State::Codes;
        return true;
    }
    case 2:
        if (!ReadDynamicTables()) {
            return false;
        }
        state_ = State::Codes;
        return true;
    default:
        return false;
    }
}

std::size_t WindowInflater::Read(std::uint8_t* out, std::size_t count) {
    std::size_t produced = 0;
    const bool wide = variant_ == Variant::Deflate64;
    while (produced < count) {
        if (copy_.left > 0) {
            produced +=
                copy_.Copy(window_.data(), WindowSize, position_, out + produced, count - produced);
            continue;
        }
        switch (state_) {
        case State::Start:
            if (!StartStream()) {
                state_ = State::Failed;
                continue;
            }
            state_ = State::Header;
            continue;
        case State::Header:
            if (!ReadHeader()) {
                state_ = State::Failed;
            }
            continue;
        case State::Stored: {
            std::uint32_t byte = 0;
            if (storedLeft_ == 0) {
                state_ = lastBlock_ ? State::End : State::Header;
            } else if (!reader_.Get(8, byte)) {
                state_ = State::Failed;
            } else {
                --storedLeft_;
                Emit(static_cast<std::uint8_t>(byte), out, produced);
            }
            continue;
        }
        case State::Codes: {
            int symbol = literals_.Decode(reader_);
            if (symbol < 0 || symbol > 285) {
                state_ = State::Failed;
                continue;
            }
            if (symbol < 256) {
                Emit(static_cast<std::uint8_t>(symbol), out, produced);
                continue;
            }
            if (symbol == 256) {
                state_ = lastBlock_ ? State::End : State::Header;
                continue;
            }
            unsigned code = static_cast<unsigned>(symbol - 257);
            std::uint32_t extra = 0;
            std::uint32_t length = 0;
            if (code == 28 && !wide) {
                length = 258; // deflate's longest match, without extra bits
            } else if (!reader_.Get(LengthExtra[code], extra)) {
                state_ = State::Failed;
                continue;
            } else {
                length = LengthBase[code] + extra;
            }
            int distanceCode = distances_.Decode(reader_);
            if (distanceCode < 0 || (!wide && distanceCode >= 30) ||
                !reader_.Get(DistanceExtra[distanceCode], extra)) {
                state_ = State::Failed;
                continue;
            }
            std::uint32_t distance = DistanceBase[distanceCode] + extra;
            if (distance > position_ || distance > (wide ? WindowSize : WindowSize / 2)) {
                state_ = State::Failed; // before the start of the data
                continue;
            }
            copy_.Start(distance, length);
            continue;
        }
        case State::End:
            // MSZIP's next block, if the input goes on.
            reader_.AlignToByte();
            state_ = variant_ == Variant::Mszip && !reader_.AtEnd() ? State::Start : State::Done;
            continue;
        case State::Done:
            return produced;
        case State::Failed:
            return produced > 0 ? produced : SIZE_MAX;
        }
    }
    return produced;
}

} // namespace Quorin
