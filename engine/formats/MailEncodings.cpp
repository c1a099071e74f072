#include "formats/MailEncodings.h"

#include "common/ByteReader.h"
#include "common/ByteSearch.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace Quorin {

namespace {

constexpr std::uint32_t TnefSignature = 0x223E9F78;
constexpr std::uint32_t AttachTitle = 0x00018010;
constexpr std::uint32_t AttachData = 0x0006800F;
constexpr std::uint32_t AttachRendData = 0x00069002;
constexpr std::uint8_t AttachmentLevel = 2;

constexpr char BinHexMarker[] = "(This file must be converted with BinHex";
constexpr std::size_t MarkerLook = 1024;

std::uint32_t Read32Big(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
           std::uint32_t{p[3]};
}

std::wstring Latin1(const std::uint8_t* p, std::size_t n) {
    std::wstring name;
    for (std::size_t i = 0; i < n && p[i] != 0; ++i) {
        name += p[i] == '\\' || p[i] == '/' || p[i] == ':' ? L'_' : static_cast<wchar_t>(p[i]);
    }
    return name;
}

} // namespace

bool LooksLikeTnef(const std::uint8_t* data, std::size_t size) {
    return size >= 6 && ReadLe32(data) == TnefSignature;
}

ArchiveWalk WalkTnef(ArchiveBytes& bytes, MemberSink& sink) {
    std::size_t size = 0;
    const std::uint8_t* data = AllBytes(bytes, size);
    if (data == nullptr) {
        sink.Skip(Skipped::Damaged);
        return ArchiveWalk::Done;
    }
    // Attributes: level, id, length, data, checksum.
    std::size_t pos = 6;
    std::wstring title;
    std::uint32_t attachments = 0;
    while (pos < size) {
        if (sink.Stopped()) {
            return ArchiveWalk::Ended;
        }
        if (size - pos < 9) {
            sink.Skip(Skipped::Damaged);
            break;
        }
        std::uint8_t level = data[pos];
        std::uint32_t id = ReadLe32(data + pos + 1);
        std::uint64_t length = ReadLe32(data + pos + 5);
        std::size_t value = pos + 9;
        if (length > size - value) {
            sink.Skip(Skipped::Damaged);
            length = size - value; // what is there of it is read
        }
        if (level == AttachmentLevel) {
            if (id == AttachRendData) {
                title.clear();
                ++attachments;
            } else if (id == AttachTitle) {
                title = Latin1(data + value, static_cast<std::size_t>(length));
            } else if (id == AttachData) {
                std::wstring name =
                    !title.empty() ? title
                                   : L"attachment" + std::to_wstring(std::max(attachments, 1u));
                if (!sink.Member(name, data + value, static_cast<std::size_t>(length))) {
                    return ArchiveWalk::Ended;
                }
            }
        } else if (level != 1) {
            sink.Skip(Skipped::Damaged);
            break;
        }
        pos = value + static_cast<std::size_t>(length) + 2;
    }
    return ArchiveWalk::Done;
}

bool LooksLikeBinHex(const std::uint8_t* data, std::size_t size) {
    return FindText(data, std::min(size, MarkerLook), BinHexMarker, sizeof BinHexMarker - 1) !=
           nullptr;
}

ArchiveWalk WalkBinHex(ArchiveBytes& bytes, MemberSink& sink) {
    std::size_t size = 0;
    const std::uint8_t* data = AllBytes(bytes, size);
    const std::uint8_t* marker =
        data ? FindText(data, std::min(size, MarkerLook), BinHexMarker, sizeof BinHexMarker - 1)
             : nullptr;
    if (marker == nullptr) {
        sink.Skip(Skipped::Damaged);
        return ArchiveWalk::Done;
    }
    static const char Alphabet[] =
        "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
    std::int8_t value[256];
    std::fill(std::begin(value), std::end(value), static_cast<std::int8_t>(-1));
    for (int i = 0; i < 64; ++i) {
        value[static_cast<std::uint8_t>(Alphabet[i])] = static_cast<std::int8_t>(i);
    }
    // The data between the colon after the marker's line and the next colon.
    std::size_t pos = static_cast<std::size_t>(marker - data);
    const void* colon = std::memchr(data + pos, ':', size - pos);
    if (colon == nullptr) {
        sink.Skip(Skipped::Damaged);
        return ArchiveWalk::Done;
    }
    pos = static_cast<std::size_t>(static_cast<const std::uint8_t*>(colon) - data) + 1;
    const std::uint64_t cap = sink.Room();
    // Decoded, then run-length expanded (0x90 n repeats the byte before it).
    std::vector<std::uint8_t>& out = sink.Buffer();
    out.clear();
    std::uint32_t bits = 0;
    int held = 0;
    bool marked = false;
    bool ended = false;
    bool over = false;
    auto put = [&](std::uint8_t byte) {
        if (marked) {
            marked = false;
            if (byte == 0) {
                out.push_back(0x90);
            } else if (!out.empty()) {
                if (out.size() + byte - 1u > cap) {
                    over = true;
                    return;
                }
                out.insert(out.end(), byte - 1u, out.back());
            }
        } else if (byte == 0x90) {
            marked = true;
        } else {
            out.push_back(byte);
        }
        over = over || out.size() > cap;
    };
    for (; pos < size && !over; ++pos) {
        std::uint8_t c = data[pos];
        if (c == ':') {
            ended = true;
            break;
        }
        if (c == '\r' || c == '\n' || c == ' ' || c == '\t') {
            continue;
        }
        if (value[c] < 0) {
            break;
        }
        bits = bits << 6 | static_cast<std::uint32_t>(value[c]);
        held += 6;
        if (held >= 8) {
            held -= 8;
            put(static_cast<std::uint8_t>(bits >> held));
        }
    }
    if (over) {
        sink.Skip(Skipped::Limit);
        return ArchiveWalk::Done;
    }
    if (!ended) {
        sink.Skip(Skipped::Damaged);
    }
    // The header: name, version, type, creator, flags, the forks' lengths, its CRC.
    if (out.empty() || out.size() < 1u + out[0] + 1 + 4 + 4 + 2 + 4 + 4 + 2) {
        sink.Skip(Skipped::Damaged);
        return ArchiveWalk::Done;
    }
    std::size_t nameLength = out[0];
    std::wstring name = Latin1(out.data() + 1, nameLength);
    std::size_t at = 1 + nameLength + 1 + 4 + 4 + 2;
    std::uint64_t dataLength = Read32Big(out.data() + at);
    std::uint64_t resourceLength = Read32Big(out.data() + at + 4);
    at += 8 + 2;
    std::vector<std::uint8_t> all = std::move(out); // the forks are handed from here
    std::uint64_t left = all.size() - at;
    if (dataLength > left || resourceLength > left - std::min(left, dataLength + 2)) {
        sink.Skip(Skipped::Damaged);
    }
    std::size_t dataSize = static_cast<std::size_t>(std::min(dataLength, left));
    bool going =
        sink.Member(name.empty() ? std::wstring(L"data") : name, all.data() + at, dataSize);
    std::size_t resource = at + dataSize + 2;
    if (going && resourceLength > 0 && resource < all.size()) {
        std::size_t resourceSize = static_cast<std::size_t>(
            std::min<std::uint64_t>(resourceLength, all.size() - resource));
        going = sink.Member((name.empty() ? std::wstring(L"data") : name) + L".rsrc",
                            all.data() + resource, resourceSize);
    }
    sink.Buffer() = std::move(all);
    return going ? ArchiveWalk::Done : ArchiveWalk::Ended;
}

} // namespace Quorin
