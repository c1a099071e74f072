#include "ZipWriter.h"

#include <zlib.h>

#include <stdexcept>

namespace EngineTest {

namespace {

void Put16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

void Put32(std::string& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// windowBits -15 writes raw deflate data, 31 a gzip file (with `name` stored).
std::string Compress(const std::string& data, int windowBits, const std::string& name) {
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    gz_header header{};
    std::string stored = name;
    if (!name.empty()) {
        header.name = reinterpret_cast<Bytef*>(stored.data());
        deflateSetHeader(&z, &header);
    }
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + name.size() + 64, '\0');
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

std::string Deflate(const std::string& data) {
    return Compress(data, -MAX_WBITS, "");
}

std::string Gzip(const std::string& data, const std::string& name) {
    return Compress(data, MAX_WBITS + 16, name);
}

ZipWriter& ZipWriter::Add(const std::string& name, const std::string& data, Method method) {
    std::string stored = method == Method::Deflated ? Deflate(data) : data;
    Entry entry{name,
                static_cast<std::uint16_t>(method == Method::Deflated ? 8 : 0),
                static_cast<std::uint32_t>(
                    crc32(0, reinterpret_cast<const Bytef*>(data.data()), data.size())),
                static_cast<std::uint32_t>(data.size()),
                static_cast<std::uint32_t>(stored.size()),
                static_cast<std::uint32_t>(body_.size())};
    Put32(body_, 0x04034b50);
    Put16(body_, 20);
    Put16(body_, 0);
    Put16(body_, entry.method);
    Put32(body_, 0); // time and date
    Put32(body_, entry.crc);
    Put32(body_, entry.compressedSize);
    Put32(body_, entry.size);
    Put16(body_, static_cast<std::uint32_t>(name.size()));
    Put16(body_, 0);
    body_ += name;
    body_ += stored;
    entries_.push_back(entry);
    return *this;
}

std::string ZipWriter::Finish(int copies) const {
    std::string out = body_;
    std::string directory;
    std::uint32_t count = 0;
    for (int copy = 0; copy < copies; ++copy) {
        for (const Entry& entry : entries_) {
            ++count;
            Put32(directory, 0x02014b50);
            Put16(directory, 20);
            Put16(directory, 20);
            Put16(directory, 0);
            Put16(directory, entry.method);
            Put32(directory, 0);
            Put32(directory, entry.crc);
            Put32(directory, entry.compressedSize);
            Put32(directory, entry.size);
            Put16(directory, static_cast<std::uint32_t>(entry.name.size()));
            Put16(directory, 0);
            Put16(directory, 0);
            Put16(directory, 0);
            Put16(directory, 0);
            Put32(directory, 0);
            Put32(directory, entry.offset);
            directory += entry.name;
        }
    }
    out += directory;
    Put32(out, 0x06054b50);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, count);
    Put16(out, count);
    Put32(out, static_cast<std::uint32_t>(directory.size()));
    Put32(out, static_cast<std::uint32_t>(body_.size()));
    Put16(out, 0);
    return out;
}

} // namespace EngineTest
