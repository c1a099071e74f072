#include "formats/NsisInstaller.h"

#include "common/ByteReader.h"
#include "formats/InflateStream.h"
#include "formats/NsisBzip2.h"

#include <lzma.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace Quorin {

namespace {

constexpr std::size_t FirstHeaderSize = 28;
constexpr std::uint32_t Signature = 0xDEADBEEF;
constexpr std::uint32_t KnownFlags = 0x0F;
constexpr std::uint32_t NoCrc = 0x04; // no checksum word closes the block
constexpr std::uint32_t CompressedItem = 0x80000000u;
constexpr std::uint32_t ItemLength = 0x7FFFFFFFu;
// The install header: flags, then eight blocks (offset, count); entries are the third,
// strings the fourth, language tables the fifth.
constexpr std::size_t BlockTable = 4;
constexpr std::size_t Blocks = 8;
constexpr std::size_t EntriesBlock = 2;
constexpr std::size_t StringsBlock = 3;
constexpr std::size_t EntrySize = 28; // an instruction and six parameters
constexpr std::uint32_t ExtractFile = 20;
constexpr std::uint32_t MaxHeader = 16u << 20;
constexpr std::size_t MaxName = 1024;
constexpr std::uint64_t MaxDictionary = 64u << 20;

enum class Method { Deflate, Bzip2, Lzma };

// A compressed stream read through liblzma or the bzip2 variant's decoder.
class Decoder : public ObjectStream {
public:
    Decoder(ArchiveBytes& bytes, std::uint64_t start, std::uint64_t end)
        : input_(bytes, start, end) {}
    std::uint64_t Consumed() const override { return input_.Consumed(); }

protected:
    PieceInput input_;
};

// Five bytes of properties (lc/lp/pb, the dictionary size), then the LZMA data, ended by
// an end mark or by its input.
class LzmaDecoder final : public Decoder {
public:
    using Decoder::Decoder;
    ~LzmaDecoder() override { lzma_end(&stream_); }
    std::size_t Read(std::uint8_t* out, std::size_t count) override {
        if (!started_) {
            started_ = true;
            failed_ = !Start();
        }
        if (failed_) {
            return SIZE_MAX;
        }
        if (ended_ || count == 0) {
            return 0;
        }
        stream_.next_out = out;
        stream_.avail_out = count;
        while (stream_.avail_out > 0) {
            if (stream_.avail_in == 0 && !Refill()) {
                ended_ = true; // the data ends with its input
                break;
            }
            lzma_ret status = lzma_code(&stream_, LZMA_RUN);
            if (status == LZMA_STREAM_END) {
                ended_ = true;
                break;
            }
            if (status != LZMA_OK) {
                failed_ = true;
                break;
            }
        }
        std::size_t got = count - stream_.avail_out;
        return got == 0 && failed_ ? SIZE_MAX : got;
    }

private:
    bool Refill() {
        const std::uint8_t* next = nullptr;
        std::size_t size = 0;
        if (!input_.Next(next, size)) {
            return false;
        }
        stream_.next_in = next;
        stream_.avail_in = size;
        return true;
    }
    bool Start() {
        std::uint8_t properties[5];
        std::size_t have = 0;
        while (have < sizeof properties) {
            if (stream_.avail_in == 0 && !Refill()) {
                return false;
            }
            std::size_t take = std::min(stream_.avail_in, sizeof properties - have);
            std::memcpy(properties + have, stream_.next_in, take);
            have += take;
            stream_.next_in += take;
            stream_.avail_in -= take;
        }
        const std::uint8_t* rest = stream_.next_in;
        const std::size_t restSize = stream_.avail_in;
        lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
        if (lzma_properties_decode(&filters[0], nullptr, properties, 5) != LZMA_OK) {
            return false;
        }
        auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
        bool ok =
            options->dict_size <= MaxDictionary && lzma_raw_decoder(&stream_, filters) == LZMA_OK;
        free(filters[0].options);
        stream_.next_in = rest;
        stream_.avail_in = restSize;
        return ok;
    }

    lzma_stream stream_ = LZMA_STREAM_INIT;
    bool started_ = false;
    bool ended_ = false;
    bool failed_ = false;
};

class Bzip2Decoder final : public Decoder {
public:
    Bzip2Decoder(ArchiveBytes& bytes, std::uint64_t start, std::uint64_t end)
        : Decoder(bytes, start, end),
          decoder_([this](const std::uint8_t*& data, std::size_t& size) {
              return input_.Next(data, size);
          }) {}
    std::size_t Read(std::uint8_t* out, std::size_t count) override {
        return decoder_.Read(out, count);
    }

private:
    NsisBzip2Decoder decoder_;
};

std::unique_ptr<ObjectStream> Open(Method method, ArchiveBytes& bytes, std::uint64_t start,
                                   std::uint64_t end) {
    switch (method) {
    case Method::Deflate:
        return OpenInflateStream(bytes, start, end, false, ObjectStream::UnknownSize);
    case Method::Bzip2:
        return std::make_unique<Bzip2Decoder>(bytes, start, end);
    case Method::Lzma:
        return std::make_unique<LzmaDecoder>(bytes, start, end);
    }
    return nullptr;
}

// The methods to try for compressed data starting with `first`, likeliest first.
std::array<Method, 3> Candidates(std::uint8_t first) {
    if (first == 0x5D) {
        return {Method::Lzma, Method::Deflate, Method::Bzip2};
    }
    if (first == 0x31) {
        return {Method::Bzip2, Method::Deflate, Method::Lzma};
    }
    return {Method::Deflate, Method::Lzma, Method::Bzip2};
}

// Exactly `count` bytes from the stream; false when it ends or breaks first.
bool ReadExact(ObjectStream& stream, std::uint8_t* out, std::size_t count) {
    while (count > 0) {
        std::size_t got = stream.Read(out, count);
        if (got == 0 || got == SIZE_MAX) {
            return false;
        }
        out += got;
        count -= got;
    }
    return true;
}

// A string of the install header's table: ANSI or UTF-16, with codes for variables,
// shell folders and language strings (1 to 3, each with a parameter) and for a character
// taken as it is (4).
std::wstring ReadString(const std::uint8_t* strings, std::size_t size, std::size_t at, bool wide) {
    const std::size_t unit = wide ? 2 : 1;
    std::wstring text;
    auto get = [&](std::size_t i) -> unsigned { return wide ? ReadLe16(strings + i) : strings[i]; };
    for (std::size_t i = at * unit; i + unit <= size && text.size() < MaxName; i += unit) {
        unsigned c = get(i);
        if (c == 0) {
            break;
        }
        if (c <= 3) {
            i += wide ? unit : 2 * unit; // a variable, folder or language string: left out
            continue;
        }
        if (c == 4) {
            i += unit;
            if (i + unit > size) {
                break;
            }
            c = get(i);
        }
        if (c >= 0x20) {
            text += c == '\\' ? L'/' : static_cast<wchar_t>(c);
        }
    }
    std::size_t from = text.find_first_not_of(L'/');
    return from == std::wstring::npos ? std::wstring() : text.substr(from);
}

// The file names of the install script: data offset to the name its first extract
// instruction gives.
std::map<std::uint32_t, std::wstring> FileNames(const std::vector<std::uint8_t>& header) {
    std::map<std::uint32_t, std::wstring> names;
    const std::size_t size = header.size();
    if (size < BlockTable + Blocks * 8) {
        return names;
    }
    // The blocks are an offset and a count each: four bytes each, or (in the 64-bit
    // installers) an offset of eight. The strings follow the entries: the layout where
    // they follow exactly is taken, else the 32-bit one if its entries fit before them.
    std::uint32_t entries = 0;
    std::uint32_t entryCount = 0;
    std::uint32_t strings = 0;
    std::uint32_t stringsEnd = 0;
    bool found = false;
    for (int pass = 0; pass < 3 && !found; ++pass) {
        const std::size_t stride = pass == 1 ? 12 : 8;
        auto block = [&](std::size_t k, std::uint32_t& offset, std::uint32_t& count) {
            offset = ReadLe32(header.data() + BlockTable + k * stride);
            count = ReadLe32(header.data() + BlockTable + k * stride + stride - 4);
        };
        std::uint32_t unused = 0;
        block(EntriesBlock, entries, entryCount);
        block(StringsBlock, strings, unused);
        block(StringsBlock + 1, stringsEnd, unused);
        const bool fits = BlockTable + Blocks * stride <= size && strings < size &&
                          entries <= strings && (strings - entries) / EntrySize >= entryCount;
        found = fits && (pass == 2 || strings - entries == std::uint64_t{entryCount} * EntrySize);
    }
    if (!found) {
        return names;
    }
    if (stringsEnd <= strings || stringsEnd > size) {
        stringsEnd = static_cast<std::uint32_t>(size);
    }
    const std::uint8_t* table = header.data() + strings;
    const std::size_t tableSize = stringsEnd - strings;
    // The table opens with an empty string; the next one's second byte tells the width.
    const bool wide = tableSize >= 4 && table[0] == 0 && table[1] == 0 && table[3] == 0;
    for (std::uint32_t k = 0; k < entryCount; ++k) {
        const std::uint8_t* entry = header.data() + entries + std::size_t{k} * EntrySize;
        if (ReadLe32(entry) != ExtractFile) {
            continue;
        }
        std::uint32_t name = ReadLe32(entry + 8);
        if (name >= tableSize || names.count(ReadLe32(entry + 12)) != 0) {
            continue;
        }
        std::wstring text = ReadString(table, tableSize, name, wide);
        if (!text.empty()) {
            names.emplace(ReadLe32(entry + 12), std::move(text));
        }
    }
    return names;
}

std::wstring ItemName(const std::map<std::uint32_t, std::wstring>& names, std::uint64_t offset,
                      std::size_t index) {
    auto found = names.find(static_cast<std::uint32_t>(offset));
    return found != names.end() && offset <= UINT32_MAX ? found->second
                                                        : L"file" + std::to_wstring(index + 1);
}

// One item of a solid block: the next `size` bytes of its stream.
class SolidItem final : public ObjectStream {
public:
    SolidItem(ObjectStream& stream, std::uint32_t size)
        : stream_(stream), size_(size), left_(size), start_(stream.Consumed()) {}
    std::uint64_t Size() const override { return size_; }
    std::uint64_t Consumed() const override { return stream_.Consumed() - start_; }
    std::size_t Read(std::uint8_t* out, std::size_t count) override {
        if (left_ == 0) {
            return 0;
        }
        std::size_t got = stream_.Read(out, std::min<std::size_t>(count, left_));
        if (got == 0 || got == SIZE_MAX) {
            broken_ = true;
            return SIZE_MAX; // the stream ends inside the item
        }
        left_ -= static_cast<std::uint32_t>(got);
        return got;
    }
    bool Whole() const { return left_ == 0 && !broken_; }

private:
    ObjectStream& stream_;
    std::uint32_t size_;
    std::uint32_t left_;
    std::uint64_t start_;
    bool broken_ = false;
};

struct Block {
    std::uint32_t flags = 0;
    std::uint32_t headerSize = 0;
    std::uint64_t start = 0; // the compressed data, past the first header
    std::uint64_t end = 0;   // before the checksum
    bool cut = false;        // the file ends before the block does
};

// A solid block: one stream of the header's length and the header, then each item's.
ArchiveWalk WalkSolid(const Block& block, ObjectStream& stream,
                      const std::vector<std::uint8_t>& header, MemberSink& sink) {
    const auto names = FileNames(header);
    std::uint64_t offset = 0;
    for (std::size_t index = 0;; ++index) {
        if (sink.Stopped()) {
            return ArchiveWalk::Ended;
        }
        std::uint8_t word[4];
        std::size_t got = stream.Read(word, 1);
        if (got == 0) {
            break; // the stream's end, between items
        }
        if (got == SIZE_MAX || !ReadExact(stream, word + 1, 3)) {
            sink.Skip(Skipped::Damaged);
            return ArchiveWalk::Done;
        }
        const std::uint32_t size = ReadLe32(word) & ItemLength;
        SolidItem item(stream, size);
        if (!sink.Member(ItemName(names, offset, index), item)) {
            return ArchiveWalk::Ended;
        }
        if (!item.Whole()) {
            // Over a limit or damaged (the sink said which): what follows lies behind it.
            return ArchiveWalk::Done;
        }
        offset += 4 + std::uint64_t{size};
    }
    if (block.cut) {
        sink.Skip(Skipped::Damaged);
    }
    return ArchiveWalk::Done;
}

// Items compressed one by one: a length word each, its top bit set when compressed.
ArchiveWalk WalkItems(ArchiveBytes& bytes, const Block& block, std::uint64_t data, bool knownMethod,
                      Method method, const std::vector<std::uint8_t>& header, MemberSink& sink) {
    const auto names = FileNames(header);
    std::uint64_t pos = data;
    for (std::size_t index = 0; pos < block.end; ++index) {
        if (sink.Stopped()) {
            return ArchiveWalk::Ended;
        }
        const std::uint8_t* word = block.end - pos >= 4 ? bytes.At(pos, 4) : nullptr;
        if (word == nullptr) {
            sink.Skip(Skipped::Damaged);
            return ArchiveWalk::Done;
        }
        const std::uint32_t value = ReadLe32(word);
        const std::uint64_t size = value & ItemLength;
        const std::uint64_t start = pos + 4;
        if (size > block.end - start) {
            sink.Skip(Skipped::Damaged);
            return ArchiveWalk::Done;
        }
        const std::wstring name = ItemName(names, pos - data, index);
        pos = start + size;
        if ((value & CompressedItem) == 0) {
            if (size > sink.Room()) {
                sink.Skip(Skipped::Limit);
                continue;
            }
            const std::uint8_t* stored = bytes.At(start, static_cast<std::size_t>(size));
            if (stored == nullptr) {
                sink.Skip(Skipped::Damaged);
                return ArchiveWalk::Done;
            }
            if (!sink.Member(name, stored, static_cast<std::size_t>(size))) {
                return ArchiveWalk::Ended;
            }
            continue;
        }
        Method itemMethod = method;
        if (!knownMethod) {
            const std::uint8_t* first = size != 0 ? bytes.At(start, 1) : nullptr;
            itemMethod = Candidates(first != nullptr ? *first : 0)[0];
        }
        std::unique_ptr<ObjectStream> stream = Open(itemMethod, bytes, start, pos);
        if (!sink.Member(name, *stream)) {
            return ArchiveWalk::Ended;
        }
    }
    if (block.cut) {
        sink.Skip(Skipped::Damaged);
    }
    return ArchiveWalk::Done;
}

// The install header as an item of its own, compressed by one of the methods: true when
// it unpacks to exactly its stated size.
bool ReadHeaderItem(ArchiveBytes& bytes, std::uint64_t start, std::uint64_t end, Method method,
                    std::uint32_t headerSize, std::vector<std::uint8_t>& header) {
    std::unique_ptr<ObjectStream> stream = Open(method, bytes, start, end);
    header.resize(std::size_t{headerSize} + 1);
    std::size_t have = 0;
    while (have < header.size()) {
        std::size_t got = stream->Read(header.data() + have, header.size() - have);
        if (got == SIZE_MAX) {
            return false;
        }
        if (got == 0) {
            break;
        }
        have += got;
    }
    header.resize(have);
    return have == headerSize;
}

} // namespace

bool LooksLikeNsis(const std::uint8_t* data, std::size_t size) {
    static const char Name[] = "NullsoftInst";
    return size >= FirstHeaderSize && (ReadLe32(data) & ~KnownFlags) == 0 &&
           ReadLe32(data + 4) == Signature && std::memcmp(data + 8, Name, 12) == 0;
}

ArchiveWalk WalkNsis(ArchiveBytes& bytes, MemberSink& sink) {
    const std::uint8_t* first = bytes.At(0, FirstHeaderSize);
    if (first == nullptr) {
        sink.Skip(Skipped::Damaged);
        return ArchiveWalk::Done;
    }
    Block block;
    block.flags = ReadLe32(first);
    block.headerSize = ReadLe32(first + 20);
    std::uint64_t length = ReadLe32(first + 24);
    const std::uint64_t checksum = (block.flags & NoCrc) != 0 ? 0 : 4;
    block.start = FirstHeaderSize;
    block.cut = length > bytes.Size();
    block.end = std::min(length, bytes.Size());
    if (!block.cut && block.end >= block.start + checksum) {
        block.end -= checksum;
    }
    if (block.end <= block.start + 4 || block.headerSize < 4) {
        sink.Skip(Skipped::Damaged);
        return ArchiveWalk::Done;
    }
    if (block.headerSize > MaxHeader || block.headerSize > sink.Room()) {
        sink.Skip(Skipped::Limit);
        return ArchiveWalk::Done;
    }
    const std::uint8_t* head = bytes.At(block.start, 5);
    if (head == nullptr) {
        sink.Skip(Skipped::Damaged);
        return ArchiveWalk::Done;
    }
    const std::uint32_t word = ReadLe32(head);
    const std::uint64_t itemSize = word & ItemLength;
    const std::uint8_t headByte = head[4];
    const std::uint8_t solidByte = head[0];
    std::vector<std::uint8_t> header;
    // Item by item: the header is the first item, compressed, or stored at its size.
    if (itemSize <= block.end - block.start - 4) {
        const std::uint64_t itemStart = block.start + 4;
        const std::uint64_t itemEnd = itemStart + itemSize;
        if ((word & CompressedItem) == 0 && itemSize == block.headerSize) {
            const std::uint8_t* stored = bytes.At(itemStart, block.headerSize);
            if (stored != nullptr) {
                header.assign(stored, stored + block.headerSize);
                return WalkItems(bytes, block, itemEnd, false, Method::Deflate, header, sink);
            }
        } else if ((word & CompressedItem) != 0) {
            for (Method method : Candidates(headByte)) {
                if (ReadHeaderItem(bytes, itemStart, itemEnd, method, block.headerSize, header)) {
                    return WalkItems(bytes, block, itemEnd, true, method, header, sink);
                }
            }
        }
    }
    // Solid: the stream's first word is the header's size.
    for (Method method : Candidates(solidByte)) {
        std::unique_ptr<ObjectStream> stream = Open(method, bytes, block.start, block.end);
        std::uint8_t size[4];
        if (!ReadExact(*stream, size, 4) || ReadLe32(size) != block.headerSize) {
            continue;
        }
        header.resize(block.headerSize);
        if (!ReadExact(*stream, header.data(), header.size())) {
            sink.Skip(Skipped::Damaged);
            return ArchiveWalk::Done;
        }
        return WalkSolid(block, *stream, header, sink);
    }
    // Neither reading holds: a method this reader does not know, or damage.
    sink.Skip(block.cut ? Skipped::Damaged : Skipped::Unsupported);
    return ArchiveWalk::Done;
}

} // namespace Quorin
