#include "formats/TextCodecs.h"

#include <algorithm>

namespace Quorin {

namespace {

int HexValue(std::uint8_t c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool IsSpace(std::uint8_t c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

struct Base64Table {
    std::int8_t value[256];
    Base64Table() {
        for (int i = 0; i < 256; ++i) {
            value[i] = -1;
        }
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i) {
            value[static_cast<std::uint8_t>(alphabet[i])] = static_cast<std::int8_t>(i);
        }
        // The URL-safe alphabet's two letters mean the same.
        value[static_cast<std::uint8_t>('-')] = 62;
        value[static_cast<std::uint8_t>('_')] = 63;
    }
};

} // namespace

Decoded DecodeBase64(const std::uint8_t* in, std::size_t size, std::vector<std::uint8_t>& out,
                     std::size_t cap) {
    static const Base64Table table;
    std::uint32_t bits = 0;
    int count = 0;
    out.reserve(out.size() + std::min(cap - std::min(cap, out.size()), size / 4 * 3 + 3));
    for (std::size_t i = 0; i < size; ++i) {
        std::int8_t v = table.value[in[i]];
        if (v < 0) {
            if (in[i] == '=') {
                break;
            }
            continue;
        }
        bits = bits << 6 | static_cast<std::uint32_t>(v);
        if (++count == 4) {
            if (out.size() + 3 > cap) {
                return Decoded::Limit;
            }
            out.push_back(static_cast<std::uint8_t>(bits >> 16));
            out.push_back(static_cast<std::uint8_t>(bits >> 8));
            out.push_back(static_cast<std::uint8_t>(bits));
            bits = 0;
            count = 0;
        }
    }
    // A last group of two or three characters holds one or two bytes.
    for (int k = 0; k < count - 1; ++k) {
        if (out.size() >= cap) {
            return Decoded::Limit;
        }
        out.push_back(static_cast<std::uint8_t>(bits >> (6 * count - 8 * (k + 1))));
    }
    return Decoded::Ok;
}

Decoded DecodeQuotedPrintable(const std::uint8_t* in, std::size_t size,
                              std::vector<std::uint8_t>& out, std::size_t cap) {
    out.reserve(out.size() + std::min(cap - std::min(cap, out.size()), size));
    for (std::size_t i = 0; i < size; ++i) {
        std::uint8_t c = in[i];
        if (c == '=') {
            if (i + 2 < size && HexValue(in[i + 1]) >= 0 && HexValue(in[i + 2]) >= 0) {
                c = static_cast<std::uint8_t>(HexValue(in[i + 1]) << 4 | HexValue(in[i + 2]));
                i += 2;
            } else {
                // A soft line break: "=" and spaces to the end of the line.
                std::size_t j = i + 1;
                while (j < size && (in[j] == ' ' || in[j] == '\t')) {
                    ++j;
                }
                if (j < size && in[j] == '\r') {
                    ++j;
                }
                if (j >= size || in[j] == '\n') {
                    i = j;
                    continue;
                }
            }
        }
        if (out.size() >= cap) {
            return Decoded::Limit;
        }
        out.push_back(c);
    }
    return Decoded::Ok;
}

Decoded DecodeUuencode(const std::uint8_t* in, std::size_t size, std::vector<std::uint8_t>& out,
                       std::size_t cap, std::size_t& used) {
    std::size_t pos = 0;
    Decoded outcome = Decoded::Ok;
    while (pos < size) {
        std::size_t end = pos;
        while (end < size && in[end] != '\n') {
            ++end;
        }
        std::size_t next = end < size ? end + 1 : end;
        std::size_t last = end > pos && in[end - 1] == '\r' ? end - 1 : end;
        if (last - pos >= 3 && in[pos] == 'e' && in[pos + 1] == 'n' && in[pos + 2] == 'd') {
            pos = next;
            break;
        }
        if (last == pos) {
            pos = next; // an empty line between the lines of data
            continue;
        }
        std::size_t length = (in[pos] - 0x20) & 0x3F;
        if (length == 0) {
            pos = next;
            continue; // the line of length zero before "end"
        }
        std::size_t chars = last - pos - 1;
        if (chars < (length * 4 + 2) / 3) {
            outcome = Decoded::Damaged; // a line shorter than its length says
        }
        for (std::size_t k = 0; k < length; ++k) {
            std::size_t group = pos + 1 + k / 3 * 4;
            auto at = [&](std::size_t j) -> std::uint32_t {
                return group + j < last ? (in[group + j] - 0x20) & 0x3F : 0;
            };
            std::uint32_t bits = at(0) << 18 | at(1) << 12 | at(2) << 6 | at(3);
            if (out.size() >= cap) {
                used = pos;
                return Decoded::Limit;
            }
            out.push_back(static_cast<std::uint8_t>(bits >> (16 - 8 * (k % 3))));
        }
        pos = next;
    }
    used = pos;
    return outcome;
}

Decoded DecodeHex(const std::uint8_t* in, std::size_t size, std::vector<std::uint8_t>& out,
                  std::size_t cap, std::size_t& used) {
    int high = -1;
    std::size_t i = 0;
    for (; i < size; ++i) {
        int v = HexValue(in[i]);
        if (v < 0) {
            if (IsSpace(in[i])) {
                continue;
            }
            break;
        }
        if (high < 0) {
            high = v;
            continue;
        }
        if (out.size() >= cap) {
            used = i;
            return Decoded::Limit;
        }
        out.push_back(static_cast<std::uint8_t>(high << 4 | v));
        high = -1;
    }
    if (high >= 0) {
        if (out.size() >= cap) {
            used = i;
            return Decoded::Limit;
        }
        out.push_back(static_cast<std::uint8_t>(high << 4));
    }
    used = i;
    return Decoded::Ok;
}

} // namespace Quorin
