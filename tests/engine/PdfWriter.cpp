#include "PdfWriter.h"

#include <zlib.h>

#include <map>

namespace EngineTest {

std::string ZlibCompress(const std::string& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size,
              reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()), 9);
    out.resize(size);
    return out;
}

std::string AsciiHex(const std::string& data) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < data.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(data[i]);
        out += digits[c >> 4];
        out += digits[c & 15];
        if (i % 32 == 31) {
            out += '\n';
        }
    }
    return out + ">";
}

std::string Ascii85(const std::string& data) {
    std::string out;
    for (std::size_t i = 0; i < data.size(); i += 4) {
        std::size_t n = std::min<std::size_t>(4, data.size() - i);
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            group = group << 8 | (k < n ? static_cast<unsigned char>(data[i + k]) : 0);
        }
        if (group == 0 && n == 4) {
            out += 'z';
            continue;
        }
        char digits[5];
        for (int k = 4; k >= 0; --k) {
            digits[k] = static_cast<char>('!' + group % 85);
            group /= 85;
        }
        out.append(digits, n + 1);
    }
    return out + "~>";
}

std::string RunLengthEncode(const std::string& data) {
    std::string out;
    std::size_t i = 0;
    while (i < data.size()) {
        std::size_t run = 1;
        while (i + run < data.size() && run < 128 && data[i + run] == data[i]) {
            ++run;
        }
        if (run >= 3) {
            out += static_cast<char>(257 - run);
            out += data[i];
            i += run;
            continue;
        }
        std::size_t n = std::min<std::size_t>(128, data.size() - i);
        n = std::min<std::size_t>(n, 7); // short literal runs, so that runs start often
        out += static_cast<char>(n - 1);
        out += data.substr(i, n);
        i += n;
    }
    return out + static_cast<char>(128);
}

std::string LzwEncode(const std::string& data) {
    std::map<std::string, unsigned> table;
    auto reset = [&] {
        table.clear();
        for (unsigned i = 0; i < 256; ++i) {
            table[std::string(1, static_cast<char>(i))] = i;
        }
    };
    reset();
    unsigned next = 258;
    unsigned width = 9;
    std::string out;
    std::uint32_t bits = 0;
    unsigned held = 0;
    auto put = [&](unsigned code) {
        bits = bits << width | code;
        held += width;
        while (held >= 8) {
            out += static_cast<char>(bits >> (held - 8));
            held -= 8;
        }
    };
    put(256);
    std::string w;
    for (char c : data) {
        std::string wc = w + c;
        if (table.count(wc)) {
            w = wc;
            continue;
        }
        put(table[w]);
        table[wc] = next++;
        if (next + 1 > (1u << width) && width < 12) {
            ++width; // early change: one code before the table needs it
        }
        if (next >= 4094) {
            put(256);
            reset();
            next = 258;
            width = 9;
        }
        w = std::string(1, c);
    }
    if (!w.empty()) {
        put(table[w]);
    }
    put(257);
    if (held > 0) {
        out += static_cast<char>(bits << (8 - held));
    }
    return out;
}

std::string PngUpRows(const std::string& data, std::size_t columns) {
    std::string out;
    std::string above(columns, '\0');
    for (std::size_t at = 0; at < data.size(); at += columns) {
        std::string row = data.substr(at, columns);
        row.resize(columns, '\0');
        out += '\x02';
        for (std::size_t k = 0; k < columns; ++k) {
            out += static_cast<char>(row[k] - above[k]);
        }
        above = row;
    }
    return out;
}

std::string Pdf(const std::vector<PdfStream>& streams, const std::string& trailer) {
    std::string pdf = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
    std::vector<std::size_t> offsets;
    int number = 1;
    std::vector<std::string> lengths;
    for (const PdfStream& stream : streams) {
        offsets.push_back(pdf.size());
        std::string length = std::to_string(stream.data.size());
        if (stream.indirectLength) {
            lengths.push_back(length);
            length = std::to_string(100 + lengths.size()) + " 0 R";
        }
        pdf += std::to_string(number++) + " 0 obj\n<< /Length " + length + " " + stream.dictionary +
               " >>\nstream\n" + stream.data + "\nendstream\nendobj\n";
    }
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        pdf += std::to_string(101 + i) + " 0 obj\n" + lengths[i] + "\nendobj\n";
    }
    offsets.push_back(pdf.size());
    pdf += std::to_string(number) + " 0 obj\n<< /Type /Catalog >>\nendobj\n";
    std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        std::string digits = std::to_string(offset);
        pdf += std::string(10 - digits.size(), '0') + digits + " 00000 n \n";
    }
    pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root " +
           std::to_string(number) + " 0 R " + trailer + " >>\nstartxref\n" + std::to_string(xref) +
           "\n%%EOF\n";
    return pdf;
}

} // namespace EngineTest
