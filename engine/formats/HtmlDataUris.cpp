#include "formats/HtmlDataUris.h"

#include "common/ByteSearch.h"
#include "formats/TextCodecs.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace Quorin {

namespace {

constexpr std::size_t HeadLook = 1024;

char Lower(std::uint8_t c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
}

bool StartsWithNoCase(const std::uint8_t* p, std::size_t n, const char* text) {
    std::size_t length = std::strlen(text);
    if (n < length) {
        return false;
    }
    for (std::size_t i = 0; i < length; ++i) {
        if (Lower(p[i]) != text[i]) {
            return false;
        }
    }
    return true;
}

bool EndsUri(std::uint8_t c) {
    return c == '"' || c == '\'' || c == ')' || c == '<' || c == '>' || c == ' ' || c == '\t' ||
           c == '\r' || c == '\n' || c == '`';
}

int Hex(std::uint8_t c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = static_cast<std::uint8_t>(c | 0x20);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

} // namespace

bool LooksLikeHtml(const std::uint8_t* data, std::size_t size) {
    size = std::min(size, HeadLook);
    std::size_t pos = size >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
    while (pos < size) {
        std::uint8_t c = data[pos];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++pos;
            continue;
        }
        if (c != '<') {
            return false; // text before any tag: not a page
        }
        const std::uint8_t* tag = data + pos + 1;
        std::size_t left = size - pos - 1;
        for (const char* name : {"!doctype html", "html", "head", "body", "svg", "script", "meta",
                                 "title", "iframe", "div", "a ", "img"}) {
            if (StartsWithNoCase(tag, left, name)) {
                return true;
            }
        }
        // Another tag, a comment or a processing instruction: what follows it counts.
        const void* close = FindByte(tag, '>', left);
        if (close == nullptr) {
            return false;
        }
        pos = static_cast<std::size_t>(static_cast<const std::uint8_t*>(close) - data) + 1;
    }
    return false;
}

ArchiveWalk WalkHtml(ArchiveBytes& bytes, MemberSink& sink) {
    std::size_t size = 0;
    const std::uint8_t* data = AllBytes(bytes, size);
    if (data == nullptr) {
        sink.Skip(Skipped::Damaged);
        return ArchiveWalk::Done;
    }
    std::vector<std::uint8_t>& decoded = sink.Buffer();
    std::uint32_t count = 0;
    std::size_t pos = 4;
    while (pos < size) {
        const void* colon = FindByte(data + pos, ':', size - pos);
        if (colon == nullptr) {
            break;
        }
        pos = static_cast<std::size_t>(static_cast<const std::uint8_t*>(colon) - data);
        if (!StartsWithNoCase(data + pos - 4, 4, "data")) {
            ++pos;
            continue;
        }
        if (sink.Stopped()) {
            return ArchiveWalk::Ended;
        }
        // data:[media type][;base64],data
        std::size_t end = pos + 1;
        while (end < size && !EndsUri(data[end])) {
            ++end;
        }
        const std::uint8_t* uri = data + pos + 1;
        const std::uint8_t* stop = data + end;
        const std::uint8_t* comma = static_cast<const std::uint8_t*>(
            FindByte(uri, ',', static_cast<std::size_t>(stop - uri)));
        pos = end;
        if (comma == nullptr) {
            continue;
        }
        bool base64 = false;
        for (const std::uint8_t* p = uri; p + 7 <= comma; ++p) {
            base64 = base64 || StartsWithNoCase(p, static_cast<std::size_t>(comma - p), ";base64");
        }
        decoded.clear();
        const std::size_t cap =
            static_cast<std::size_t>(std::min<std::uint64_t>(sink.Room(), SIZE_MAX));
        const std::uint8_t* body = comma + 1;
        std::size_t length = static_cast<std::size_t>(stop - body);
        Decoded outcome = Decoded::Ok;
        if (base64) {
            outcome = DecodeBase64(body, length, decoded, cap);
        } else {
            for (std::size_t i = 0; i < length; ++i) {
                if (decoded.size() >= cap) {
                    outcome = Decoded::Limit;
                    break;
                }
                if (body[i] == '%' && i + 2 < length && Hex(body[i + 1]) >= 0 &&
                    Hex(body[i + 2]) >= 0) {
                    decoded.push_back(
                        static_cast<std::uint8_t>(Hex(body[i + 1]) << 4 | Hex(body[i + 2])));
                    i += 2;
                } else {
                    decoded.push_back(body[i]);
                }
            }
        }
        if (outcome == Decoded::Limit) {
            sink.Skip(Skipped::Limit);
            continue;
        }
        if (!sink.Member(L"data" + std::to_wstring(++count), decoded.data(), decoded.size())) {
            return ArchiveWalk::Ended;
        }
    }
    return ArchiveWalk::Done;
}

} // namespace Quorin
