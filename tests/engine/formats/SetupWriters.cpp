#include "SetupWriters.h"

#include "ZipWriter.h"

#include <zlib.h>

#include <algorithm>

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

namespace {

void Put64(std::string& out, std::uint64_t v) {
    Put32(out, static_cast<std::uint32_t>(v));
    Put32(out, static_cast<std::uint32_t>(v >> 32));
}

void Set32(std::string& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
    }
}

// A file's data as the cabinet keeps it: chunks of a 2-byte size and raw deflate data.
std::string Chunks(const std::string& data, const CabinetOptions& options) {
    std::string out;
    if (options.openStream) {
        z_stream z{};
        deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
        for (std::size_t at = 0; at < data.size() || at == 0; at += options.chunk) {
            std::string piece = data.substr(at, options.chunk);
            bool last = at + options.chunk >= data.size();
            std::string chunk(piece.size() + 1024, '\0');
            z.next_in = reinterpret_cast<Bytef*>(piece.data());
            z.avail_in = static_cast<uInt>(piece.size());
            z.next_out = reinterpret_cast<Bytef*>(chunk.data());
            z.avail_out = static_cast<uInt>(chunk.size());
            deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
            chunk.resize(chunk.size() - z.avail_out);
            Put16(out, static_cast<std::uint32_t>(chunk.size()));
            out += chunk;
            if (last) {
                break;
            }
        }
        deflateEnd(&z);
        return out;
    }
    for (std::size_t at = 0; at < data.size() || at == 0; at += options.chunk) {
        std::size_t from = at > 32768 ? at - 32768 : 0;
        std::string chunk =
            DeflateAfter(data.substr(from, at - from), data.substr(at, options.chunk));
        Put16(out, static_cast<std::uint32_t>(chunk.size()));
        out += chunk;
        if (at + options.chunk >= data.size()) {
            break;
        }
    }
    return out;
}

constexpr std::uint32_t DescriptorAt = 512;
constexpr std::uint32_t TableAt = 0x30; // after the descriptor's fields

// The header part: the common header, the descriptor and the file table, whose entries
// give the data offsets `offsets` and the sizes of `stored`.
std::string Header(const std::vector<CabinetFile>& files, const std::vector<std::string>& stored,
                   const std::vector<std::uint64_t>& offsets, const CabinetOptions& options) {
    std::vector<std::string> folders;
    std::vector<std::uint32_t> folderOf;
    for (const CabinetFile& file : files) {
        auto found = std::find(folders.begin(), folders.end(), file.folder);
        folderOf.push_back(static_cast<std::uint32_t>(found - folders.begin()));
        if (found == folders.end()) {
            folders.push_back(file.folder);
        }
    }
    const std::size_t entrySize = options.version5 ? 58 : 0x57;
    // The table: folder offsets, (older layout) entry offsets, names, entries.
    std::string table((folders.size() + (options.version5 ? files.size() : 0)) * 4, '\0');
    std::vector<std::uint32_t> nameAt;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        Set32(table, i * 4, static_cast<std::uint32_t>(table.size()));
        table += folders[i] + '\0';
    }
    for (const CabinetFile& file : files) {
        nameAt.push_back(static_cast<std::uint32_t>(table.size()));
        table += file.name + '\0';
    }
    const std::uint32_t entriesAt = static_cast<std::uint32_t>(table.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const CabinetFile& file = files[i];
        const std::uint16_t flags =
            static_cast<std::uint16_t>((file.compressed ? 4 : 0) | file.moreFlags);
        std::string e;
        if (options.version5) {
            Set32(table, (folders.size() + i) * 4, static_cast<std::uint32_t>(table.size()));
            Put32(e, nameAt[i]);
            Put32(e, folderOf[i]);
            Put16(e, flags);
            Put32(e, static_cast<std::uint32_t>(file.size != 0 ? file.size : file.data.size()));
            Put32(e, static_cast<std::uint32_t>(stored[i].size()));
            e += std::string(20, '\0');
            Put32(e, static_cast<std::uint32_t>(offsets[i]));
            e += std::string(16, '\0'); // the digest, not checked
        } else {
            Put16(e, flags);
            Put64(e, file.size != 0 ? file.size : file.data.size());
            Put64(e, stored[i].size());
            Put64(e, offsets[i]);
            e += std::string(32, '\0'); // the digest and what follows it
            Put32(e, nameAt[i]);
            Put16(e, folderOf[i]);
            e += std::string(entrySize - e.size(), '\0');
        }
        table += e;
    }
    std::string out = "ISc(";
    Put32(out, options.version5 ? 0x01005000 : 0x01006000);
    Put32(out, 0);
    Put32(out, DescriptorAt);
    Put32(out, static_cast<std::uint32_t>(TableAt + table.size()));
    out.resize(DescriptorAt, '\0');
    std::string descriptor(TableAt, '\0');
    Set32(descriptor, 0x0c, TableAt);
    Set32(descriptor, 0x14, static_cast<std::uint32_t>(table.size()));
    Set32(descriptor, 0x1c, static_cast<std::uint32_t>(folders.size()));
    Set32(descriptor, 0x28, static_cast<std::uint32_t>(files.size()));
    Set32(descriptor, 0x2c, options.version5 ? 0 : entriesAt);
    return out + descriptor + table;
}

std::vector<std::string> Stored(const std::vector<CabinetFile>& files,
                                const CabinetOptions& options) {
    std::vector<std::string> stored;
    for (const CabinetFile& file : files) {
        stored.push_back(!file.packed.empty() ? file.packed
                         : file.compressed    ? Chunks(file.data, options)
                                              : file.data);
    }
    return stored;
}

} // namespace

std::string InstallShieldCabinet(const std::vector<CabinetFile>& files,
                                 const CabinetOptions& options) {
    const std::vector<std::string> stored = Stored(files, options);
    // The header's size does not depend on the offsets: lay it out once to learn it.
    std::vector<std::uint64_t> offsets(files.size(), 0);
    std::uint64_t at = Header(files, stored, offsets, options).size();
    for (std::size_t i = 0; i < files.size(); ++i) {
        offsets[i] = at;
        at += stored[i].size();
    }
    std::string out = Header(files, stored, offsets, options);
    for (const std::string& data : stored) {
        out += data;
    }
    return out;
}

std::pair<std::string, std::string> InstallShieldPair(const std::vector<CabinetFile>& files) {
    const CabinetOptions options;
    const std::vector<std::string> stored = Stored(files, options);
    std::string volume = "ISc(";
    Put32(volume, 0x01006000);
    Put32(volume, 0);
    Put32(volume, 0);
    Put32(volume, 0);            // no descriptor: the list is in the header file
    Put32(volume, DescriptorAt); // where the data starts
    volume.resize(DescriptorAt, '\0');
    std::vector<std::uint64_t> offsets;
    for (const std::string& data : stored) {
        offsets.push_back(volume.size());
        volume += data;
    }
    // The header file is shorter than the volume's data offsets: its files lie there.
    return {Header(files, stored, offsets, options), volume};
}

std::string InstallShieldZeros(int count, std::uint64_t size) {
    const std::string zeros(32768, '\0');
    std::string chunk = DeflateAfter(zeros, zeros);
    std::string one;
    Put16(one, static_cast<std::uint32_t>(chunk.size()));
    one += chunk;
    std::string packed;
    for (std::uint64_t at = 0; at < size; at += zeros.size()) {
        packed += one;
    }
    std::vector<CabinetFile> files;
    for (int i = 0; i < count; ++i) {
        CabinetFile file;
        file.name = "zeros" + std::to_string(i) + ".bin";
        file.packed = packed;
        file.size = size;
        files.push_back(file);
    }
    return InstallShieldCabinet(files);
}

} // namespace EngineTest
