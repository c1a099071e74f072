#include "formats/PdfDocument.h"

#include "common/ByteSearch.h"
#include "formats/TextCodecs.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace Quorin {

namespace {

constexpr std::size_t HeaderLook = 1024;
// How far back from "stream" its dictionary may start.
constexpr std::size_t MaxDictionary = 64u << 10;
// Filters one stream may chain.
constexpr std::size_t MaxFilters = 8;
// Decoded bytes between two looks at the stop flag.
constexpr std::size_t StopPiece = 256u << 10;

bool IsWhite(std::uint8_t c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == 0;
}

bool IsDelimiter(std::uint8_t c) {
    return IsWhite(c) || c == '/' || c == '<' || c == '>' || c == '[' || c == ']' || c == '(' ||
           c == ')' || c == '%';
}

bool IsDigit(std::uint8_t c) {
    return c >= '0' && c <= '9';
}

const std::uint8_t* Find(const std::uint8_t* from, const std::uint8_t* end, const char* text) {
    return from < end
               ? FindText(from, static_cast<std::size_t>(end - from), text, std::strlen(text))
               : nullptr;
}

// A name's characters after its '/', "#xx" escapes decoded.
std::string ReadName(const std::uint8_t*& p, const std::uint8_t* end) {
    std::string name;
    auto hex = [](std::uint8_t c) {
        return IsDigit(c)                               ? c - '0'
               : (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10
                                                        : -1;
    };
    while (p < end && !IsDelimiter(*p)) {
        if (*p == '#' && end - p >= 3 && hex(p[1]) >= 0 && hex(p[2]) >= 0) {
            name += static_cast<char>(hex(p[1]) << 4 | hex(p[2]));
            p += 3;
        } else {
            name += static_cast<char>(*p++);
        }
    }
    return name;
}

bool ReadNumber(const std::uint8_t*& p, const std::uint8_t* end, std::uint64_t& value) {
    while (p < end && IsWhite(*p)) {
        ++p;
    }
    if (p >= end || !IsDigit(*p)) {
        return false;
    }
    value = 0;
    while (p < end && IsDigit(*p)) {
        value = value > (UINT64_MAX - 9) / 10 ? UINT64_MAX : value * 10 + (*p - '0');
        ++p;
    }
    return true;
}

// What a stream's dictionary says of it.
struct StreamInfo {
    std::vector<std::string> filters;
    std::uint64_t length = UINT64_MAX; // direct, or resolved
    std::uint64_t lengthObject = UINT64_MAX;
    std::uint64_t lengthGeneration = 0;
    int predictor = 1;
    std::uint64_t columns = 1;
    std::uint64_t colors = 1;
    std::uint64_t bits = 8;
    int earlyChange = 1;
};

// The keys of a dictionary that matter here, wherever they stand in it (the parameters
// of a filter among them).
StreamInfo ReadDictionary(const std::uint8_t* begin, const std::uint8_t* end) {
    StreamInfo info;
    const std::uint8_t* p = begin;
    while (p < end) {
        if (*p != '/') {
            ++p;
            continue;
        }
        ++p;
        std::string key = ReadName(p, end);
        const std::uint8_t* value = p;
        while (value < end && IsWhite(*value)) {
            ++value;
        }
        std::uint64_t number = 0;
        if (key == "Length") {
            const std::uint8_t* q = value;
            if (ReadNumber(q, end, number)) {
                info.length = number;
                std::uint64_t generation = 0;
                const std::uint8_t* r = q;
                if (ReadNumber(r, end, generation)) {
                    while (r < end && IsWhite(*r)) {
                        ++r;
                    }
                    if (r < end && *r == 'R') {
                        info.length = UINT64_MAX;
                        info.lengthObject = number;
                        info.lengthGeneration = generation;
                    }
                }
            }
        } else if (key == "Filter") {
            info.filters.clear();
            const std::uint8_t* q = value;
            bool array = q < end && *q == '[';
            if (array) {
                ++q;
            }
            while (q < end && info.filters.size() < MaxFilters) {
                while (q < end && IsWhite(*q)) {
                    ++q;
                }
                if (q >= end || *q != '/') {
                    break;
                }
                ++q;
                info.filters.push_back(ReadName(q, end));
                if (!array) {
                    break;
                }
            }
            p = q;
            continue;
        } else if (key == "Predictor" || key == "Columns" || key == "Colors" ||
                   key == "BitsPerComponent" || key == "EarlyChange") {
            const std::uint8_t* q = value;
            if (ReadNumber(q, end, number)) {
                if (key == "Predictor") {
                    info.predictor = static_cast<int>(std::min<std::uint64_t>(number, 100));
                } else if (key == "Columns") {
                    info.columns = std::min<std::uint64_t>(number, 1u << 20);
                } else if (key == "Colors") {
                    info.colors = std::min<std::uint64_t>(number, 64);
                } else if (key == "BitsPerComponent") {
                    info.bits = std::min<std::uint64_t>(number, 16);
                } else {
                    info.earlyChange = number != 0;
                }
            }
        }
    }
    return info;
}

enum class Step { Ok, Damaged, Unsupported, Limit, Stopped };

class PdfReader {
public:
    PdfReader(const std::uint8_t* data, std::size_t size, MemberSink& sink)
        : data_(data), size_(size), end_(data + size), sink_(sink) {}

    ArchiveWalk Walk();

private:
    // Decodes one filter from `in` into `out` (cleared first).
    Step Decode(const std::string& filter, const StreamInfo& info,
                const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out);
    Step Flate(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out);
    Step Lzw(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out, int earlyChange);
    Step Ascii85(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out);
    Step RunLength(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out);
    Step Predict(const StreamInfo& info, std::vector<std::uint8_t>& data);
    bool Over(std::size_t made, std::size_t packed) {
        const ArchiveLimits& limits = sink_.Limits();
        return made > cap_ || (made > limits.ratioFloor &&
                               made / std::max<std::size_t>(packed, 1) > limits.maxRatio);
    }
    // The integer that object `number` holds, for a length stated indirectly.
    std::uint64_t IndirectNumber(std::uint64_t number, std::uint64_t generation);

    const std::uint8_t* data_;
    std::size_t size_;
    const std::uint8_t* end_;
    MemberSink& sink_;
    std::size_t cap_ = 0;
    bool indexed_ = false;
    std::unordered_map<std::uint64_t, std::size_t> objects_; // (number, generation) -> value
};

std::uint64_t PdfReader::IndirectNumber(std::uint64_t number, std::uint64_t generation) {
    if (!indexed_) {
        // Every "N G obj" of the file, found once: where the object's value starts.
        indexed_ = true;
        for (const std::uint8_t* at = Find(data_, end_, "obj"); at != nullptr;
             at = Find(at + 3, end_, "obj")) {
            const std::uint8_t* q = at;
            while (q > data_ && IsWhite(q[-1])) {
                --q;
            }
            const std::uint8_t* g = q;
            while (g > data_ && IsDigit(g[-1]) && q - g < 6) {
                --g;
            }
            const std::uint8_t* n = g;
            while (n > data_ && IsWhite(n[-1]) && g - n < 4) {
                --n;
            }
            const std::uint8_t* digits = n;
            while (digits > data_ && IsDigit(digits[-1]) && n - digits < 11) {
                --digits;
            }
            std::uint64_t objectNumber = 0;
            std::uint64_t objectGeneration = 0;
            const std::uint8_t* p = digits;
            const std::uint8_t* r = g;
            if (g < q && digits < n && n < g && ReadNumber(p, n, objectNumber) &&
                ReadNumber(r, q, objectGeneration)) {
                objects_.emplace(objectNumber << 16 | (objectGeneration & 0xFFFF),
                                 static_cast<std::size_t>(at + 3 - data_));
            }
        }
    }
    auto found = objects_.find(number << 16 | (generation & 0xFFFF));
    std::uint64_t value = UINT64_MAX;
    if (found != objects_.end()) {
        const std::uint8_t* p = data_ + found->second;
        if (!ReadNumber(p, end_, value)) {
            value = UINT64_MAX;
        }
    }
    return value;
}

Step PdfReader::Flate(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out) {
    z_stream z{};
    // A zlib header, or (written by some programs) raw deflate data.
    bool raw = in.size() < 2 || (in[0] & 0x0F) != 8 || ((in[0] << 8) | in[1]) % 31 != 0;
    if (::inflateInit2(&z, raw ? -MAX_WBITS : MAX_WBITS) != Z_OK) {
        return Step::Damaged;
    }
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    Step outcome = Step::Ok;
    std::size_t made = 0;
    while (true) {
        if (out.size() < made + StopPiece) {
            out.resize(made + StopPiece);
        }
        z.next_out = out.data() + made;
        z.avail_out = static_cast<uInt>(StopPiece);
        int status = ::inflate(&z, Z_NO_FLUSH);
        made = static_cast<std::size_t>(z.next_out - out.data());
        if (Over(made, in.size() - z.avail_in)) {
            outcome = Step::Limit;
            break;
        }
        if (status == Z_STREAM_END) {
            break;
        }
        if (status != Z_OK) {
            // A stream cut short (common in the wild) keeps what it gave.
            outcome = status == Z_BUF_ERROR && z.avail_in == 0 ? Step::Ok : Step::Damaged;
            break;
        }
        if (sink_.Stopped()) {
            outcome = Step::Stopped;
            break;
        }
    }
    ::inflateEnd(&z);
    out.resize(std::min(made, cap_));
    return outcome;
}

Step PdfReader::Lzw(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out,
                    int earlyChange) {
    // The table: each code's string as its prefix code and last byte.
    std::vector<std::uint16_t> prefix(4096);
    std::vector<std::uint8_t> last(4096);
    std::vector<std::uint8_t> string;
    for (int i = 0; i < 256; ++i) {
        prefix[i] = 0xFFFF;
        last[i] = static_cast<std::uint8_t>(i);
    }
    unsigned next = 258;
    unsigned width = 9;
    int previous = -1;
    std::uint32_t bits = 0;
    unsigned held = 0;
    std::size_t pos = 0;
    while (true) {
        while (held < width && pos < in.size()) {
            bits = bits << 8 | in[pos++];
            held += 8;
        }
        if (held < width) {
            return Step::Ok; // the data ends without its end code
        }
        unsigned code = (bits >> (held - width)) & ((1u << width) - 1);
        held -= width;
        if (code == 256) {
            next = 258;
            width = 9;
            previous = -1;
            continue;
        }
        if (code == 257) {
            return Step::Ok;
        }
        if (code > next || (code == next && previous < 0)) {
            return Step::Damaged;
        }
        // The string of `code` (for code == next: the previous string and its first byte).
        unsigned walk = code == next ? static_cast<unsigned>(previous) : code;
        string.clear();
        for (unsigned c = walk; c != 0xFFFF && string.size() < 4096; c = prefix[c]) {
            string.push_back(last[c]);
        }
        std::reverse(string.begin(), string.end());
        if (code == next) {
            string.push_back(string.front());
        }
        if (Over(out.size() + string.size(), pos)) {
            return Step::Limit;
        }
        out.insert(out.end(), string.begin(), string.end());
        if (previous >= 0 && next < 4096) {
            prefix[next] = static_cast<std::uint16_t>(previous);
            last[next] = string.front();
            ++next;
        }
        previous = static_cast<int>(code);
        if (next + static_cast<unsigned>(earlyChange) >= (1u << width) && width < 12) {
            ++width;
        }
        if (out.size() % StopPiece < string.size() && sink_.Stopped()) {
            return Step::Stopped;
        }
    }
}

Step PdfReader::Ascii85(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out) {
    std::uint32_t group = 0;
    int count = 0;
    std::size_t i = in.size() >= 2 && in[0] == '<' && in[1] == '~' ? 2 : 0;
    for (; i < in.size(); ++i) {
        std::uint8_t c = in[i];
        if (IsWhite(c)) {
            continue;
        }
        if (c == '~') {
            break;
        }
        if (c == 'z' && count == 0) {
            if (Over(out.size() + 4, i)) {
                return Step::Limit;
            }
            out.insert(out.end(), 4, 0);
            continue;
        }
        if (c < '!' || c > 'u') {
            return Step::Damaged;
        }
        group = group * 85 + (c - '!');
        if (++count == 5) {
            if (Over(out.size() + 4, i)) {
                return Step::Limit;
            }
            for (int k = 3; k >= 0; --k) {
                out.push_back(static_cast<std::uint8_t>(group >> (8 * k)));
            }
            group = 0;
            count = 0;
        }
    }
    if (count > 1) {
        for (int k = count; k < 5; ++k) {
            group = group * 85 + 84;
        }
        for (int k = 0; k < count - 1; ++k) {
            out.push_back(static_cast<std::uint8_t>(group >> (24 - 8 * k)));
        }
    }
    return Step::Ok;
}

Step PdfReader::RunLength(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out) {
    std::size_t i = 0;
    while (i < in.size()) {
        std::uint8_t n = in[i++];
        if (n == 128) {
            break;
        }
        if (n < 128) {
            std::size_t count = std::min<std::size_t>(n + 1u, in.size() - i);
            if (Over(out.size() + count, i)) {
                return Step::Limit;
            }
            out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(i),
                       in.begin() + static_cast<std::ptrdiff_t>(i + count));
            i += count;
        } else if (i < in.size()) {
            if (Over(out.size() + 257 - n, i)) {
                return Step::Limit;
            }
            out.insert(out.end(), 257u - n, in[i++]);
        }
    }
    return Step::Ok;
}

Step PdfReader::Predict(const StreamInfo& info, std::vector<std::uint8_t>& data) {
    if (info.predictor < 10) {
        return Step::Ok; // none, or TIFF's (left as it is)
    }
    const std::size_t pixel = std::max<std::size_t>(1, (info.colors * info.bits + 7) / 8);
    const std::size_t row = (info.columns * info.colors * info.bits + 7) / 8;
    if (row == 0) {
        return Step::Damaged;
    }
    std::vector<std::uint8_t> out;
    out.reserve(data.size());
    std::vector<std::uint8_t> above(row, 0);
    std::vector<std::uint8_t> line(row);
    for (std::size_t at = 0; at < data.size(); at += row + 1) {
        std::uint8_t type = data[at];
        std::size_t have = std::min(row, data.size() - at - 1);
        for (std::size_t k = 0; k < row; ++k) {
            std::uint8_t x = k < have ? data[at + 1 + k] : 0;
            std::uint8_t a = k >= pixel ? line[k - pixel] : 0;
            std::uint8_t b = above[k];
            std::uint8_t c = k >= pixel ? above[k - pixel] : 0;
            switch (type) {
            case 1:
                x = static_cast<std::uint8_t>(x + a);
                break;
            case 2:
                x = static_cast<std::uint8_t>(x + b);
                break;
            case 3:
                x = static_cast<std::uint8_t>(x + (a + b) / 2);
                break;
            case 4: {
                int p = a + b - c;
                int pa = std::abs(p - a);
                int pb = std::abs(p - b);
                int pc = std::abs(p - c);
                x = static_cast<std::uint8_t>(x + (pa <= pb && pa <= pc ? a : pb <= pc ? b : c));
                break;
            }
            default:
                break;
            }
            line[k] = x;
        }
        out.insert(out.end(), line.begin(), line.begin() + static_cast<std::ptrdiff_t>(have));
        above = line;
    }
    data.swap(out);
    return Step::Ok;
}

Step PdfReader::Decode(const std::string& filter, const StreamInfo& info,
                       const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out) {
    out.clear();
    if (filter == "FlateDecode" || filter == "Fl") {
        Step step = Flate(in, out);
        return step == Step::Ok ? Predict(info, out) : step;
    }
    if (filter == "LZWDecode" || filter == "LZW") {
        Step step = Lzw(in, out, info.earlyChange);
        return step == Step::Ok ? Predict(info, out) : step;
    }
    if (filter == "ASCIIHexDecode" || filter == "AHx") {
        std::size_t used = 0;
        Decoded decoded = DecodeHex(in.data(), in.size(), out, cap_, used);
        return decoded == Decoded::Limit ? Step::Limit : Step::Ok;
    }
    if (filter == "ASCII85Decode" || filter == "A85") {
        return Ascii85(in, out);
    }
    if (filter == "RunLengthDecode" || filter == "RL") {
        return RunLength(in, out);
    }
    return Step::Unsupported; // not a filter this reader knows
}

ArchiveWalk PdfReader::Walk() {
    bool encrypted = false;
    // The trailer (or a cross-reference stream) of an encrypted document names its
    // encryption dictionary.
    for (const std::uint8_t* at = Find(data_, end_, "/Encrypt"); at != nullptr;
         at = Find(at + 1, end_, "/Encrypt")) {
        if (at + 8 < end_ && IsDelimiter(at[8])) {
            encrypted = true;
            break;
        }
    }
    if (encrypted) {
        sink_.Skip(Skipped::Encrypted);
    }
    std::vector<std::uint8_t> current;
    std::vector<std::uint8_t> next;
    std::uint32_t unnamed = 0;
    // A dictionary starts after the "stream" before it, and once no "endstream" is found
    // none is looked for again: each byte is looked at a bounded number of times.
    const std::uint8_t* previous = data_;
    bool endstreams = true;
    for (const std::uint8_t* at = Find(data_, end_, "stream"); at != nullptr;
         at = Find(at + 6, end_, "stream")) {
        if (sink_.Stopped()) {
            return ArchiveWalk::Ended;
        }
        // "stream" after the dictionary's ">>", then its line end.
        const std::uint8_t* back = at;
        while (back > data_ && IsWhite(back[-1])) {
            --back;
        }
        const std::uint8_t* floor =
            std::max(previous, back - std::min<std::size_t>(back - data_, MaxDictionary));
        previous = at + 6;
        if (back - floor < 2 || back[-1] != '>' || back[-2] != '>') {
            continue;
        }
        const std::uint8_t* start = at + 6;
        if (start < end_ && *start == '\r') {
            ++start;
        }
        if (start < end_ && *start == '\n') {
            ++start;
        }
        // Its dictionary: back to the "<<" that opens it.
        int depth = 0;
        const std::uint8_t* open = nullptr;
        for (const std::uint8_t* p = back - 2; p > floor; --p) {
            if (p[0] == '>' && p[-1] == '>') {
                ++depth;
                --p;
            } else if (p[0] == '<' && p[-1] == '<') {
                if (depth == 0) {
                    open = p - 1;
                    break;
                }
                --depth;
                --p;
            }
        }
        if (open == nullptr) {
            continue;
        }
        StreamInfo info = ReadDictionary(open + 2, back - 2);
        // Its object number: "N G obj" in front of the dictionary.
        std::wstring name;
        const std::uint8_t* p = open;
        while (p > floor && IsWhite(p[-1])) {
            --p;
        }
        if (p - floor >= 3 && std::memcmp(p - 3, "obj", 3) == 0) {
            const std::uint8_t* q = p - 3;
            while (q > floor && IsWhite(q[-1])) {
                --q;
            }
            while (q > floor && IsDigit(q[-1])) {
                --q; // the generation
            }
            while (q > floor && IsWhite(q[-1])) {
                --q;
            }
            const std::uint8_t* digits = q;
            while (digits > floor && IsDigit(digits[-1])) {
                --digits;
            }
            if (digits < q) {
                name = L"object" + std::wstring(digits, q);
            }
        }
        if (name.empty()) {
            name = L"stream" + std::to_wstring(++unnamed);
        }
        // Where its data ends: its length where "endstream" follows it, else the next
        // "endstream".
        if (info.length == UINT64_MAX && info.lengthObject != UINT64_MAX) {
            info.length = IndirectNumber(info.lengthObject, info.lengthGeneration);
        }
        const std::uint8_t* stop = nullptr;
        if (info.length != UINT64_MAX && info.length <= static_cast<std::uint64_t>(end_ - start)) {
            const std::uint8_t* after = start + info.length;
            while (after < end_ && IsWhite(*after)) {
                ++after;
            }
            if (end_ - after >= 9 && std::memcmp(after, "endstream", 9) == 0) {
                stop = start + info.length;
            }
        }
        bool damaged = false;
        if (stop == nullptr) {
            stop = endstreams ? Find(start, end_, "endstream") : nullptr;
            if (stop == nullptr) {
                endstreams = false;
                stop = end_;
                damaged = true;
            } else {
                if (stop > start && stop[-1] == '\n') {
                    --stop;
                }
                if (stop > start && stop[-1] == '\r') {
                    --stop;
                }
            }
        }
        cap_ = static_cast<std::size_t>(std::min<std::uint64_t>(sink_.Room(), SIZE_MAX));
        current.assign(start, std::max(start, stop));
        Step step = Step::Ok;
        for (const std::string& filter : info.filters) {
            if (filter == "DCTDecode" || filter == "DCT" || filter == "JPXDecode" ||
                filter == "CCITTFaxDecode" || filter == "CCF" || filter == "JBIG2Decode" ||
                filter == "Crypt") {
                break; // image data (or data the security handler decodes), as it is
            }
            step = Decode(filter, info, current, next);
            if (step == Step::Stopped) {
                return ArchiveWalk::Ended;
            }
            if (step == Step::Limit) {
                break;
            }
            if (step == Step::Unsupported) {
                break; // handed on as far as it was decoded
            }
            current.swap(next);
            if (step == Step::Damaged) {
                break;
            }
        }
        if (step == Step::Limit) {
            sink_.Skip(Skipped::Limit);
            continue;
        }
        if (step == Step::Unsupported) {
            sink_.Skip(Skipped::Unsupported);
        } else if (step == Step::Damaged || damaged) {
            // Encrypted streams cannot decode; that was said already.
            if (!encrypted) {
                sink_.Skip(Skipped::Damaged);
            }
        }
        if (!sink_.Member(name, current.data(), current.size())) {
            return ArchiveWalk::Ended;
        }
        if (end_ - stop < 6) {
            break;
        }
        at = std::max(at, stop);
    }
    return ArchiveWalk::Done;
}

} // namespace

bool LooksLikePdf(const std::uint8_t* data, std::size_t size) {
    return Find(data, data + std::min(size, HeaderLook), "%PDF-") != nullptr;
}

ArchiveWalk WalkPdf(ArchiveBytes& bytes, MemberSink& sink) {
    std::size_t size = 0;
    const std::uint8_t* data = AllBytes(bytes, size);
    if (data == nullptr) {
        sink.Skip(Skipped::Damaged);
        return ArchiveWalk::Done;
    }
    PdfReader reader(data, size, sink);
    return reader.Walk();
}

} // namespace Quorin
