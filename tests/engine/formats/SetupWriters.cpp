#include "SetupWriters.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace EngineTest {

namespace {

void Put16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>((v >> 8) & 0xff);
}

void Put32(std::string& out, std::uint32_t v) {
    Put16(out, v & 0xffff);
    Put16(out, v >> 16);
}

// One raw deflate stream of `data`, whose matches may reach into `history` (the 32 KB
// before it).
std::string DeflateAfter(const std::string& history, const std::string& data) {
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    if (!history.empty()) {
        deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(history.data()),
                             static_cast<uInt>(history.size()));
    }
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int status = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (status != Z_STREAM_END) {
        throw std::runtime_error("deflate failed");
    }
    return out;
}

} // namespace

std::string KwajMszip(const std::string& data, const KwajOptions& options) {
    std::string fields;
    std::uint16_t flags = 0;
    if (options.length) {
        flags |= 0x01;
        Put32(fields, static_cast<std::uint32_t>(data.size()));
    }
    if (!options.name.empty()) {
        flags |= 0x08;
        fields += options.name + '\0';
    }
    if (!options.extension.empty()) {
        flags |= 0x10;
        fields += options.extension + '\0';
    }
    std::string out = "KWAJ\x88\xf0\x27\xd1";
    Put16(out, 4);
    Put16(out, static_cast<std::uint32_t>(14 + fields.size()));
    Put16(out, flags);
    out += fields;
    for (std::size_t at = 0; at < data.size(); at += options.block) {
        std::size_t from = at > 32768 ? at - 32768 : 0;
        std::string block =
            "CK" + DeflateAfter(data.substr(from, at - from), data.substr(at, options.block));
        if (options.sizedBlocks) {
            Put16(out, static_cast<std::uint32_t>(block.size()));
        }
        out += block;
    }
    return out;
}

std::string KwajMszipZeros(std::size_t size) {
    const std::string zeros(32768, '\0');
    std::string out = KwajMszip(zeros, KwajOptions{false});
    const std::string block = "CK" + DeflateAfter(zeros, zeros);
    for (std::size_t at = zeros.size(); at < size; at += zeros.size()) {
        out += block;
    }
    return out;
}

} // namespace EngineTest
