#include "formats/ArjArchive.h"

#include "common/ByteReader.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace Quorin {

namespace {

constexpr std::size_t MaxBasicHeader = 2600;
constexpr std::uint8_t Garbled = 0x01;
constexpr std::uint8_t Volume = 0x04;
constexpr std::uint8_t BinaryFile = 0;
constexpr std::uint8_t TextFile = 1;
constexpr std::uint8_t Folder = 3;
// Bytes decoded between two looks at the stop flag.
constexpr std::size_t StopPiece = 256u << 10;

// Bits of the packed data, most significant first; past the end it reads zeros (and says
// so).
class BitReader {
public:
    BitReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint32_t Peek(unsigned n) {
        Fill();
        return n == 0 ? 0 : static_cast<std::uint32_t>(bits_ >> (64 - n));
    }
    void Drop(unsigned n) {
        bits_ <<= n;
        held_ -= std::min(held_, n);
    }
    std::uint32_t Get(unsigned n) {
        std::uint32_t v = Peek(n);
        Drop(n);
        return v;
    }
    bool Overrun() const { return overrun_; }

private:
    void Fill() {
        while (held_ <= 56) {
            std::uint64_t byte = 0;
            if (pos_ < size_) {
                byte = data_[pos_++];
            } else if (++past_ > 8) {
                overrun_ = true;
            }
            bits_ |= byte << (56 - held_);
            held_ += 8;
        }
    }
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    std::size_t past_ = 0;
    std::uint64_t bits_ = 0;
    unsigned held_ = 0;
    bool overrun_ = false;
};

// A canonical Huffman code given by its code lengths, decoded by a table of the first
// `tableBits` bits and a walk past them.
class Huffman {
public:
    bool Build(const std::uint8_t* lengths, std::size_t count) {
        count_ = count;
        lengths_.assign(lengths, lengths + count);
        std::uint32_t perLength[17] = {};
        for (std::size_t i = 0; i < count; ++i) {
            if (lengths[i] > 16) {
                return false;
            }
            ++perLength[lengths[i]];
        }
        perLength[0] = 0;
        std::uint32_t code = 0;
        std::uint32_t first[18] = {};
        for (unsigned len = 1; len <= 16; ++len) {
            code = (code + perLength[len - 1]) << 1;
            first[len] = code;
        }
        // Over-subscribed codes are damage; incomplete ones are allowed (one symbol).
        std::uint64_t kraft = 0;
        for (unsigned len = 1; len <= 16; ++len) {
            kraft += std::uint64_t{perLength[len]} << (16 - len);
        }
        if (kraft > (1u << 16)) {
            return false;
        }
        codes_.assign(count, 0);
        for (std::size_t i = 0; i < count; ++i) {
            if (lengths[i] != 0) {
                codes_[i] = first[lengths[i]]++;
            }
        }
        table_.assign(std::size_t{1} << TableBits, 0xFFFF);
        for (std::size_t i = 0; i < count; ++i) {
            unsigned len = lengths[i];
            if (len == 0 || len > TableBits) {
                continue;
            }
            std::uint32_t start = codes_[i] << (TableBits - len);
            for (std::uint32_t k = 0; k < (1u << (TableBits - len)); ++k) {
                table_[start + k] = static_cast<std::uint16_t>(i);
            }
        }
        single_ = -1;
        std::size_t used = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (lengths[i] != 0) {
                ++used;
                single_ = static_cast<int>(i);
            }
        }
        if (used != 1) {
            single_ = -1;
        }
        return true;
    }
    void Single(std::uint16_t symbol) {
        single_ = symbol;
        lengths_.assign(symbol + 1u, 0);
    }
    int Decode(BitReader& bits) const {
        if (single_ >= 0 &&
            (lengths_.size() <= static_cast<std::size_t>(single_) || lengths_[single_] == 0)) {
            return single_; // a code of one symbol given without bits
        }
        std::uint32_t peek = bits.Peek(16);
        std::uint16_t symbol = table_[peek >> (16 - TableBits)];
        if (symbol != 0xFFFF) {
            bits.Drop(lengths_[symbol]);
            return symbol;
        }
        for (std::size_t i = 0; i < count_; ++i) {
            unsigned len = lengths_[i];
            if (len > TableBits && (peek >> (16 - len)) == codes_[i]) {
                bits.Drop(len);
                return static_cast<int>(i);
            }
        }
        return -1;
    }

private:
    static constexpr unsigned TableBits = 12;
    std::size_t count_ = 0;
    std::vector<std::uint8_t> lengths_;
    std::vector<std::uint32_t> codes_;
    std::vector<std::uint16_t> table_;
    int single_ = -1;
};

enum class Unpacked { Ok, Damaged, Limit, Stopped };

constexpr unsigned Threshold = 3;
constexpr std::size_t CharCodes = 255 + 256 + 2 - Threshold; // NC
constexpr std::size_t PositionCodes = 17;                    // NP
constexpr std::size_t LengthCodes = 19;                      // NT

// Code lengths of the position or length code: a count, then each length in 3 bits (7
// and longer as a run of ones), `special` marking where two bits of zeros follow.
bool ReadPtLengths(BitReader& bits, std::size_t count, unsigned countBits, int special,
                   Huffman& code) {
    std::uint8_t lengths[LengthCodes > PositionCodes ? LengthCodes : PositionCodes] = {};
    std::uint32_t n = bits.Get(countBits);
    if (n == 0) {
        code.Single(static_cast<std::uint16_t>(bits.Get(countBits) % count));
        return true;
    }
    if (n > count) {
        return false;
    }
    std::size_t i = 0;
    while (i < n) {
        std::uint32_t len = bits.Peek(3);
        if (len == 7) {
            std::uint32_t mask = 1u << 12;
            std::uint32_t peek = bits.Peek(16);
            while ((peek & mask) != 0 && mask != 0) {
                mask >>= 1;
                ++len;
            }
            if (len > 16) {
                return false;
            }
            bits.Drop(len - 3);
        } else {
            bits.Drop(3);
        }
        lengths[i++] = static_cast<std::uint8_t>(len);
        if (static_cast<int>(i) == special) {
            std::uint32_t zeros = bits.Get(2);
            while (zeros-- > 0 && i < count) {
                lengths[i++] = 0;
            }
        }
    }
    return code.Build(lengths, count);
}

bool ReadCharLengths(BitReader& bits, const Huffman& lengthCode, Huffman& code) {
    std::uint8_t lengths[CharCodes] = {};
    std::uint32_t n = bits.Get(9);
    if (n == 0) {
        code.Single(static_cast<std::uint16_t>(bits.Get(9) % CharCodes));
        return true;
    }
    if (n > CharCodes) {
        return false;
    }
    std::size_t i = 0;
    while (i < n) {
        int c = lengthCode.Decode(bits);
        if (c < 0) {
            return false;
        }
        if (c <= 2) {
            std::uint32_t run = c == 0 ? 1 : c == 1 ? bits.Get(4) + 3 : bits.Get(9) + 20;
            while (run-- > 0 && i < CharCodes) {
                lengths[i++] = 0;
            }
        } else {
            lengths[i++] = static_cast<std::uint8_t>(c - 2);
        }
    }
    return code.Build(lengths, CharCodes);
}

// Appends `length` bytes from `distance + 1` back (no more than `original` in all); false
// when that lies before the start.
bool CopyMatch(std::vector<std::uint8_t>& out, std::size_t distance, std::size_t length,
               std::uint64_t original) {
    if (distance + 1 > out.size()) {
        return false;
    }
    length = static_cast<std::size_t>(std::min<std::uint64_t>(length, original - out.size()));
    std::size_t from = out.size() - distance - 1;
    for (std::size_t k = 0; k < length; ++k) {
        out.push_back(out[from + k]);
    }
    return true;
}

// True when a stop was asked for; looked at every StopPiece bytes of output.
bool Poll(const std::vector<std::uint8_t>& out, std::size_t& nextPoll, MemberSink& sink) {
    if (out.size() < nextPoll) {
        return false;
    }
    nextPoll = out.size() + StopPiece;
    return sink.Stopped();
}

// Methods 1 to 3: LZ77 over a 26,624-byte window, codes in static Huffman blocks.
Unpacked UnpackHuffman(const std::uint8_t* in, std::size_t inSize, std::uint64_t original,
                       std::vector<std::uint8_t>& out, MemberSink& sink) {
    BitReader bits(in, inSize);
    Huffman chars;
    Huffman positions;
    Huffman lengths;
    std::uint32_t blockLeft = 0;
    std::size_t nextPoll = out.size() + StopPiece;
    while (out.size() < original) {
        if (blockLeft == 0) {
            blockLeft = bits.Get(16);
            if (!ReadPtLengths(bits, LengthCodes, 5, 3, lengths) ||
                !ReadCharLengths(bits, lengths, chars) ||
                !ReadPtLengths(bits, PositionCodes, 5, -1, positions) || bits.Overrun()) {
                return Unpacked::Damaged;
            }
        }
        --blockLeft;
        int c = chars.Decode(bits);
        if (c < 0 || bits.Overrun()) {
            return Unpacked::Damaged;
        }
        if (c < 256) {
            out.push_back(static_cast<std::uint8_t>(c));
        } else {
            std::size_t length = static_cast<std::size_t>(c) - (256 - Threshold);
            int p = positions.Decode(bits);
            if (p < 0) {
                return Unpacked::Damaged;
            }
            std::size_t distance = p == 0 ? 0 : (std::size_t{1} << (p - 1)) + bits.Get(p - 1);
            if (!CopyMatch(out, distance, length, original)) {
                return Unpacked::Damaged;
            }
        }
        if (Poll(out, nextPoll, sink)) {
            return Unpacked::Stopped;
        }
    }
    return Unpacked::Ok;
}

// Method 4: lengths and distances in a unary-prefixed code, no Huffman.
Unpacked UnpackFast(const std::uint8_t* in, std::size_t inSize, std::uint64_t original,
                    std::vector<std::uint8_t>& out, MemberSink& sink) {
    BitReader bits(in, inSize);
    auto prefixed = [&bits](unsigned start, unsigned stop) {
        std::uint32_t plus = 0;
        std::uint32_t power = 1u << start;
        unsigned width = start;
        for (; width < stop; ++width) {
            if (bits.Get(1) == 0) {
                break;
            }
            plus += power;
            power <<= 1;
        }
        return plus + (width != 0 ? bits.Get(width) : 0);
    };
    std::size_t nextPoll = out.size() + StopPiece;
    while (out.size() < original) {
        std::uint32_t c = prefixed(0, 7);
        if (bits.Overrun()) {
            return Unpacked::Damaged;
        }
        if (c == 0) {
            out.push_back(static_cast<std::uint8_t>(bits.Get(8)));
        } else {
            std::size_t length = c - 1 + Threshold;
            if (!CopyMatch(out, prefixed(9, 13), length, original)) {
                return Unpacked::Damaged;
            }
        }
        if (Poll(out, nextPoll, sink)) {
            return Unpacked::Stopped;
        }
    }
    return Unpacked::Ok;
}

// The header at `at` (id, size, basic header, its CRC, extended headers); false when
// none is there. `next` receives where what follows it starts.
bool ReadHeader(ArchiveBytes& bytes, std::uint64_t at, std::vector<std::uint8_t>& header,
                std::uint64_t& next) {
    const std::uint8_t* id = bytes.At(at, 4);
    if (id == nullptr || id[0] != 0x60 || id[1] != 0xEA) {
        return false;
    }
    std::size_t size = ReadLe16(id + 2);
    if (size == 0) {
        header.clear();
        next = at + 4;
        return true; // the end of the archive
    }
    if (size > MaxBasicHeader || size < 30) {
        return false;
    }
    const std::uint8_t* basic = bytes.At(at + 4, size);
    if (basic == nullptr) {
        return false;
    }
    header.assign(basic, basic + size);
    std::uint64_t pos = at + 4 + size + 4; // the CRC
    // Extended headers, each with its CRC, until one of size 0.
    for (int k = 0; k < 64; ++k) {
        const std::uint8_t* ext = bytes.At(pos, 2);
        if (ext == nullptr) {
            return false;
        }
        std::size_t extSize = ReadLe16(ext);
        pos += 2;
        if (extSize == 0) {
            next = pos;
            return true;
        }
        pos += extSize + 4;
    }
    return false;
}

} // namespace

bool LooksLikeArj(const std::uint8_t* data, std::size_t size) {
    if (size < 34 || data[0] != 0x60 || data[1] != 0xEA) {
        return false;
    }
    std::size_t header = ReadLe16(data + 2);
    // The main header's file type is 2 (a comment header).
    return header >= 30 && header <= MaxBasicHeader && data[4] >= 30 && data[10] == 2;
}

ArchiveWalk WalkArj(ArchiveBytes& bytes, MemberSink& sink) {
    std::vector<std::uint8_t> header;
    std::uint64_t pos = 0;
    if (!ReadHeader(bytes, 0, header, pos) || header.empty()) {
        sink.Skip(Skipped::Damaged);
        return ArchiveWalk::Done;
    }
    if ((header[4] & Volume) != 0) {
        sink.Skip(Skipped::Unsupported); // a part of a multi-volume archive
    }
    const std::uint64_t size = bytes.Size();
    std::uint32_t index = 0;
    while (pos < size) {
        if (sink.Stopped()) {
            return ArchiveWalk::Ended;
        }
        std::uint64_t data = 0;
        if (!ReadHeader(bytes, pos, header, data)) {
            sink.Skip(Skipped::Damaged); // the headers end before the end of the archive
            break;
        }
        if (header.empty()) {
            break;
        }
        std::size_t first = header[0];
        std::uint8_t flags = header[4];
        std::uint8_t method = header[5];
        std::uint8_t type = header[6];
        std::uint64_t packed = ReadLe32(header.data() + 12);
        std::uint64_t original = ReadLe32(header.data() + 16);
        std::wstring name;
        for (std::size_t i = std::min(first, header.size()); i < header.size() && header[i] != 0;
             ++i) {
            name += header[i] == '\\' ? L'/' : static_cast<wchar_t>(header[i]);
        }
        pos = data + packed;
        MemberInfo entry;
        entry.container = ContainerKind::Arj;
        entry.entry = type == BinaryFile || type == TextFile ? EntryKind::File
                      : type == Folder                       ? EntryKind::Folder
                                                             : EntryKind::Other;
        entry.index = ++index;
        entry.name = name;
        entry.packedSize = packed;
        entry.size = original;
        entry.encrypted = (flags & Garbled) != 0;
        if (!sink.Describe(entry)) {
            return ArchiveWalk::Ended;
        }
        if (type != BinaryFile && type != TextFile) {
            continue; // a folder, a volume label
        }
        if ((flags & Garbled) != 0) {
            sink.Skip(Skipped::Encrypted);
            continue;
        }
        if (method > 4) {
            sink.Skip(Skipped::Unsupported);
            continue;
        }
        if (data > size || packed > size - data) {
            sink.Skip(Skipped::Damaged);
            break;
        }
        const std::uint64_t room = sink.Room();
        if (original > room || (method == 0 && packed > room)) {
            sink.Skip(Skipped::Limit);
            continue;
        }
        const std::uint8_t* in = bytes.At(data, static_cast<std::size_t>(packed));
        if (in == nullptr) {
            sink.Skip(Skipped::Damaged);
            break;
        }
        if (method == 0) {
            if (!sink.Member(name, in, static_cast<std::size_t>(packed))) {
                return ArchiveWalk::Ended;
            }
            continue;
        }
        // Packed data is copied out: reading it and what follows may move the bytes.
        std::vector<std::uint8_t> input(in, in + packed);
        const ArchiveLimits& limits = sink.Limits();
        if (original > limits.ratioFloor &&
            original / std::max<std::uint64_t>(packed, 1) > limits.maxRatio) {
            sink.Skip(Skipped::Limit);
            continue;
        }
        std::vector<std::uint8_t>& out = sink.Buffer();
        out.clear();
        out.reserve(static_cast<std::size_t>(original));
        Unpacked outcome = method == 4
                               ? UnpackFast(input.data(), input.size(), original, out, sink)
                               : UnpackHuffman(input.data(), input.size(), original, out, sink);
        if (outcome == Unpacked::Stopped) {
            return ArchiveWalk::Ended;
        }
        // Data that unpacks but not to what was packed is damaged as well.
        if (outcome == Unpacked::Damaged ||
            ::crc32(0, out.data(), static_cast<uInt>(out.size())) != ReadLe32(header.data() + 20)) {
            sink.Skip(Skipped::Damaged); // what was unpacked is examined all the same
        }
        if (!sink.Member(name, out.data(), out.size())) {
            return ArchiveWalk::Ended;
        }
    }
    return ArchiveWalk::Done;
}

} // namespace Quorin
