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

void Put64(std::string& out, std::uint64_t v) {
    Put32(out, static_cast<std::uint32_t>(v));
    Put32(out, static_cast<std::uint32_t>(v >> 32));
}

constexpr std::uint32_t Escaped = 0xFFFFFFFF;

// windowBits -15 writes raw deflate data, 31 a gzip file (with `name` stored). Raw data's
// matches may reach back into `history`.
std::string Compress(const std::string& data, int windowBits, const std::string& name,
                     const std::string& history = "") {
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    if (!history.empty()) {
        deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(history.data()),
                             static_cast<uInt>(history.size()));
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

std::string DeflateAfter(const std::string& history, const std::string& data) {
    return Compress(data, -MAX_WBITS, "", history);
}

std::string Gzip(const std::string& data, const std::string& name) {
    return Compress(data, MAX_WBITS + 16, name);
}

ZipWriter& ZipWriter::Add(const std::string& name, const std::string& data, Method method) {
    return method == Method::Deflated ? AddPacked(name, data, 8, 0, Deflate(data))
                                      : AddPacked(name, data, 0, 0, data);
}

ZipWriter& ZipWriter::AddPacked(const std::string& name, const std::string& data,
                                std::uint16_t method, std::uint16_t flags,
                                const std::string& stored) {
    Entry entry{name,
                method,
                flags,
                static_cast<std::uint32_t>(
                    crc32(0, reinterpret_cast<const Bytef*>(data.data()), data.size())),
                static_cast<std::uint32_t>(data.size()),
                static_cast<std::uint32_t>(stored.size()),
                static_cast<std::uint32_t>(body_.size())};
    Put32(body_, 0x04034b50);
    Put16(body_, zip64Sizes_ ? 45 : 20);
    Put16(body_, entry.flags);
    Put16(body_, entry.method);
    Put32(body_, 0); // time and date
    Put32(body_, entry.crc);
    Put32(body_, zip64Sizes_ ? Escaped : entry.compressedSize);
    Put32(body_, zip64Sizes_ ? Escaped : entry.size);
    Put16(body_, static_cast<std::uint32_t>(name.size()));
    Put16(body_, zip64Sizes_ ? 20 : 0);
    body_ += name;
    if (zip64Sizes_) {
        Put16(body_, 1);
        Put16(body_, 16);
        Put64(body_, entry.size);
        Put64(body_, entry.compressedSize);
    }
    body_ += stored;
    entries_.push_back(entry);
    return *this;
}

std::string ZipWriter::Finish(const Layout& layout, int copies) const {
    const std::uint32_t base = layout.adjusted ? static_cast<std::uint32_t>(layout.stub.size()) : 0;
    std::string out = layout.stub + body_;
    std::string directory;
    std::uint32_t count = 0;
    for (int copy = 0; copy < copies; ++copy) {
        for (const Entry& entry : entries_) {
            ++count;
            Put32(directory, 0x02014b50);
            Put16(directory, zip64Sizes_ ? 45 : 20);
            Put16(directory, zip64Sizes_ ? 45 : 20);
            Put16(directory, entry.flags);
            Put16(directory, entry.method);
            Put32(directory, 0);
            Put32(directory, entry.crc);
            Put32(directory, zip64Sizes_ ? Escaped : entry.compressedSize);
            Put32(directory, zip64Sizes_ ? Escaped : entry.size);
            Put16(directory, static_cast<std::uint32_t>(entry.name.size()));
            Put16(directory, zip64Sizes_ ? 28 : 0);
            Put16(directory, 0);
            Put16(directory, 0);
            Put16(directory, 0);
            Put32(directory, 0);
            Put32(directory, zip64Sizes_ ? Escaped : base + entry.offset);
            directory += entry.name;
            if (zip64Sizes_) {
                Put16(directory, 1);
                Put16(directory, 24);
                Put64(directory, entry.size);
                Put64(directory, entry.compressedSize);
                Put64(directory, base + entry.offset);
            }
        }
    }
    const std::uint32_t directoryOffset = base + static_cast<std::uint32_t>(body_.size());
    out += directory;
    if (layout.zip64) {
        const std::uint64_t recordOffset = directoryOffset + directory.size();
        Put32(out, 0x06064b50);
        Put64(out, 44);
        Put16(out, 45);
        Put16(out, 45);
        Put32(out, 0);
        Put32(out, 0);
        Put64(out, count);
        Put64(out, count);
        Put64(out, directory.size());
        Put64(out, directoryOffset);
        Put32(out, 0x07064b50);
        Put32(out, 0);
        Put64(out, recordOffset);
        Put32(out, 1);
    }
    const bool escape = layout.zip64;
    Put32(out, 0x06054b50);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, escape || count > 0xFFFF ? 0xFFFF : count);
    Put16(out, escape || count > 0xFFFF ? 0xFFFF : count);
    Put32(out, escape ? Escaped : static_cast<std::uint32_t>(directory.size()));
    Put32(out, escape ? Escaped : directoryOffset);
    Put16(out, 0);
    return out;
}

} // namespace EngineTest
