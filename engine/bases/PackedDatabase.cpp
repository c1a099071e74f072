#include "bases/PackedDatabase.h"

#include "bases/Digest.h"
#include "match/TextNumbers.h"
#include "Handles.h"

#include <windows.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <vector>

namespace Quorin {

namespace {

constexpr DWORD ReadChunk = 1u << 20;

std::string Hex(const Md5Digest& digest) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t b : digest) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// Reads the rest of the file in pieces; false on a read error.
template <typename OnPiece>
bool ReadRest(HANDLE file, std::vector<std::uint8_t>& buffer, OnPiece&& onPiece) {
    while (true) {
        DWORD read = 0;
        if (!::ReadFile(file, buffer.data(), ReadChunk, &read, nullptr)) {
            return false;
        }
        if (read == 0) {
            return true;
        }
        if (!onPiece(buffer.data(), read)) {
            return true;
        }
    }
}

struct InflateState {
    z_stream stream{};
    bool ok = false;
    InflateState() { ok = ::inflateInit2(&stream, 16 + MAX_WBITS) == Z_OK; }
    InflateState(const InflateState&) = delete;
    InflateState& operator=(const InflateState&) = delete;
    ~InflateState() {
        if (ok) {
            ::inflateEnd(&stream);
        }
    }
};

} // namespace

std::optional<PackedHeader> ParsePackedHeader(std::string_view header) {
    if (header.size() != PackedHeaderSize) {
        return std::nullopt;
    }
    std::size_t end = header.find_last_not_of(std::string_view(" \0\r\n", 4));
    header = header.substr(0, end == std::string_view::npos ? 0 : end + 1);
    std::vector<std::string_view> fields;
    while (fields.size() < 9) {
        std::size_t colon = header.find(':');
        fields.push_back(header.substr(0, colon));
        if (colon == std::string_view::npos) {
            break;
        }
        header.remove_prefix(colon + 1);
    }
    PackedHeader parsed;
    if (fields.size() != 9 || !ParseDecimal(fields[2], parsed.version) ||
        !ParseDecimal(fields[3], parsed.signatures) || !ParseDecimal(fields[4], parsed.level) ||
        fields[5].size() != 32 || !ParseDecimal(fields[8], parsed.buildSeconds) ||
        header.find(':') != std::string_view::npos) {
        return std::nullopt;
    }
    if (!std::all_of(fields[5].begin(), fields[5].end(), [](char c) { return HexDigit(c) >= 0; })) {
        return std::nullopt;
    }
    parsed.label = fields[0];
    parsed.buildTime = fields[1];
    parsed.md5 = fields[5];
    std::transform(parsed.md5.begin(), parsed.md5.end(), parsed.md5.begin(), [](char c) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    });
    parsed.digitalSignature = fields[6];
    parsed.builder = fields[7];
    return parsed;
}

std::optional<PackedHeader> ReadPackedHeader(const std::wstring& path) {
    Tavrix::unique_hfile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    char header[PackedHeaderSize];
    DWORD read = 0;
    if (!file || !::ReadFile(file.get(), header, PackedHeaderSize, &read, nullptr) ||
        read != PackedHeaderSize) {
        return std::nullopt;
    }
    return ParsePackedHeader(std::string_view(header, read));
}

PackedResult ReadPackedDatabase(const std::wstring& path, const TarReader::Visitor& visitor,
                                PackedHeader& header) {
    Tavrix::unique_hfile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) {
        return PackedResult::Refused;
    }
    std::vector<std::uint8_t> buffer(ReadChunk);
    DWORD read = 0;
    if (!::ReadFile(file.get(), buffer.data(), PackedHeaderSize, &read, nullptr) ||
        read != PackedHeaderSize) {
        return PackedResult::Refused;
    }
    auto parsed =
        ParsePackedHeader(std::string_view(reinterpret_cast<const char*>(buffer.data()), read));
    if (!parsed) {
        return PackedResult::Refused;
    }
    header = *parsed;

    Digester digester;
    DigestStream md5(digester, DigestKinds{.md5 = true});
    bool readable = ReadRest(file.get(), buffer, [&](const std::uint8_t* data, DWORD size) {
        md5.Add(data, size);
        return true;
    });
    if (!readable || Hex(*md5.Finish().md5) != header.md5) {
        return PackedResult::Refused;
    }

    LARGE_INTEGER body{};
    body.QuadPart = PackedHeaderSize;
    if (!::SetFilePointerEx(file.get(), body, nullptr, FILE_BEGIN)) {
        return PackedResult::Refused;
    }
    TarReader tar(visitor);
    InflateState inflate;
    std::vector<std::uint8_t> inflated(ReadChunk);
    enum class Body { Unknown, Gzip, Plain } kind = Body::Unknown;
    bool broken = false;
    readable = ReadRest(file.get(), buffer, [&](const std::uint8_t* data, DWORD size) {
        if (kind == Body::Unknown) {
            kind = size >= 2 && data[0] == 0x1F && data[1] == 0x8B ? Body::Gzip : Body::Plain;
        }
        if (kind == Body::Plain) {
            return tar.Feed(data, size);
        }
        if (!inflate.ok) {
            broken = true;
            return false;
        }
        inflate.stream.next_in = const_cast<Bytef*>(data);
        inflate.stream.avail_in = size;
        do {
            inflate.stream.next_out = inflated.data();
            inflate.stream.avail_out = ReadChunk;
            int status = ::inflate(&inflate.stream, Z_NO_FLUSH);
            std::size_t produced = ReadChunk - inflate.stream.avail_out;
            if (produced > 0 && !tar.Feed(inflated.data(), produced)) {
                return false;
            }
            if (status == Z_STREAM_END) {
                return false;
            }
            if (status == Z_BUF_ERROR) {
                break; // wants more input
            }
            if (status != Z_OK) {
                broken = true;
                return false;
            }
        } while (inflate.stream.avail_in > 0 || inflate.stream.avail_out == 0);
        return true;
    });
    if (!readable || broken || !tar.Complete()) {
        return PackedResult::Damaged;
    }
    return PackedResult::Loaded;
}

} // namespace Quorin
