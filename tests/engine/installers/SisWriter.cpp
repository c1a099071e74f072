#include "SisWriter.h"

#include "PdfWriter.h"

namespace EngineTest {

namespace {

void Put16(std::string& out, std::size_t at, std::uint32_t v) {
    out[at] = static_cast<char>(v & 0xFF);
    out[at + 1] = static_cast<char>(v >> 8 & 0xFF);
}

void Put32(std::string& out, std::size_t at, std::uint32_t v) {
    Put16(out, at, v & 0xFFFF);
    Put16(out, at + 2, v >> 16);
}

void Add32(std::string& out, std::uint32_t v) {
    out.append(4, '\0');
    Put32(out, out.size() - 4, v);
}

// CRC-16-CCITT (polynomial 0x1021, starting from zero), over every `step`th byte from
// `first`.
std::uint16_t Crc16(const std::string& bytes, std::size_t first, std::size_t end,
                    std::size_t step) {
    std::uint16_t crc = 0;
    for (std::size_t i = first; i < end; i += step) {
        crc = static_cast<std::uint16_t>(crc ^ (static_cast<std::uint8_t>(bytes[i]) << 8));
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<std::uint16_t>(crc & 0x8000 ? crc << 1 ^ 0x1021 : crc << 1);
        }
    }
    return crc;
}

std::string Text(const std::string& text, bool wide) {
    std::string out;
    for (char c : text) {
        out += c;
        if (wide) {
            out += '\0';
        }
    }
    return out;
}

} // namespace

std::string Sis(const std::vector<SisFile>& files, const SisLayout& layout) {
    const bool six = layout.releaseSix;
    const bool compress = six && layout.compressed;
    const std::size_t headerSize = six ? 0x64 : 0x44;
    std::string out(headerSize, '\0');
    Put32(out, 0, 0x10000000); // no application
    Put32(out, 4, six ? 0x10003A12 : 0x1000006D);
    Put32(out, 8, 0x10000419);
    Put16(out, 0x12, layout.languages);
    Put16(out, 0x1c, six ? 0x21 : 0);
    Put32(out, 0x20, six ? 200 : 100);
    Put16(out, 0x24, six && !compress ? 0x0008 : 0); // no compression; 8-bit names before 6
    Put16(out, 0x28, 1);
    Put32(out, 0x30, static_cast<std::uint32_t>(out.size()));
    for (std::uint16_t l = 0; l < layout.languages; ++l) {
        out += static_cast<char>(1 + l);
        out += '\0';
    }
    Put32(out, 0x34, static_cast<std::uint32_t>(out.size()));

    // The records first (their pointers filled in once names and data have their places),
    // then the names, then the data.
    struct Pending {
        std::size_t record;
        const SisFile* file;
        std::uint32_t versions;
    };
    std::vector<Pending> pending;
    std::uint32_t records = 0;
    if (layout.conditions) {
        Add32(out, 6); // EndIf (records run in the reverse of installation order)
        ++records;
    }
    for (const SisFile& file : files) {
        const std::uint32_t versions = static_cast<std::uint32_t>(file.data.size());
        pending.push_back({out.size(), &file, versions});
        Add32(out, versions == 1 ? 0 : 1);
        Add32(out, file.type);
        Add32(out, 0);
        out.append(16 + 8 * versions + (six ? 4 * versions + 8 : 0), '\0');
        ++records;
    }
    if (layout.conditions) {
        Add32(out, 5); // Else
        Add32(out, 3); // If: a number expression of 12 bytes
        Add32(out, 12);
        Add32(out, 0x0e);
        Add32(out, 1);
        Add32(out, 0);
        records += 2;
    }
    Put16(out, 0x14, records);
    for (const Pending& p : pending) {
        const std::string name = Text(p.file->target, six);
        const std::string source = Text("C:\\build\\file.bin", six);
        Put32(out, p.record + 12, static_cast<std::uint32_t>(source.size()));
        Put32(out, p.record + 16, static_cast<std::uint32_t>(out.size()));
        out += source;
        Put32(out, p.record + 20, static_cast<std::uint32_t>(name.size()));
        Put32(out, p.record + 24, static_cast<std::uint32_t>(out.size()));
        out += name;
    }
    for (const Pending& p : pending) {
        for (std::uint32_t v = 0; v < p.versions; ++v) {
            const std::string& data = p.file->data[v];
            const std::string stored = compress ? ZlibCompress(data) : data;
            Put32(out, p.record + 28 + 4 * v, static_cast<std::uint32_t>(stored.size()));
            Put32(out, p.record + 28 + 4 * p.versions + 4 * v,
                  static_cast<std::uint32_t>(out.size()));
            if (six) {
                std::uint64_t original =
                    p.file->statedOriginal != 0 ? p.file->statedOriginal : data.size();
                Put32(out, p.record + 28 + 8 * p.versions + 4 * v,
                      static_cast<std::uint32_t>(original));
            }
            out += stored;
        }
    }
    // The checksum UID: CRC-16 of the even and of the odd bytes of the three UIDs; the
    // checksum of the whole file without its own two bytes.
    Put32(out, 12, std::uint32_t{Crc16(out, 1, 12, 2)} << 16 | Crc16(out, 0, 12, 2));
    std::string rest = out.substr(0, 16) + out.substr(18);
    Put16(out, 16, Crc16(rest, 0, rest.size(), 1));
    return out;
}

} // namespace EngineTest
