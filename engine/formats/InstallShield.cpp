#include "formats/InstallShield.h"

#include "common/ByteReader.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace Quorin {

namespace {

constexpr std::size_t CommonHeaderSize = 20;
constexpr std::size_t DescriptorSize = 0x30;
constexpr std::uint32_t MaxFiles = 1u << 20;
constexpr std::uint32_t MaxDirectories = 1u << 16;
// A header past this size is not one: its tables are read whole.
constexpr std::uint64_t MaxHeader = 64u << 20;
constexpr std::size_t Version5EntrySize = 58;
constexpr std::size_t Version6EntrySize = 0x57;
// The volume's data starts here unless its volume header says otherwise.
constexpr std::uint64_t DefaultDataStart = 512;

constexpr std::uint16_t FileSplit = 1;
constexpr std::uint16_t FileObfuscated = 2;
constexpr std::uint16_t FileCompressed = 4;
constexpr std::uint16_t FileInvalid = 8;

// The major version of the program that wrote the cabinet (5, 6, ... 2009 and later
// write their own numbering, all in the newer layout).
unsigned MajorVersion(std::uint32_t version) {
    if ((version >> 24) == 1) {
        return (version >> 12) & 0xf;
    }
    return 6;
}

struct FileEntry {
    std::wstring name;
    std::uint16_t flags = 0;
    std::uint64_t expanded = 0;
    std::uint64_t compressed = 0;
    std::uint64_t offset = 0;
};

// A NUL-terminated name at `at` of the table (ANSI), '\' made '/'.
bool TableName(const std::vector<std::uint8_t>& table, std::uint64_t at, std::wstring& name) {
    name.clear();
    for (std::uint64_t i = at; i < table.size(); ++i) {
        if (table[i] == 0) {
            return true;
        }
        if (name.size() >= 1024) {
            return false;
        }
        name.push_back(table[i] == '\\' ? L'/' : static_cast<wchar_t>(table[i]));
    }
    return false;
}

// The file list of the header's descriptor; false when it is damaged.
bool ReadFileList(ArchiveBytes& bytes, std::uint64_t descriptorAt, std::uint32_t version,
                  std::vector<FileEntry>& files) {
    const std::uint8_t* d = bytes.At(descriptorAt, DescriptorSize);
    if (d == nullptr) {
        return false;
    }
    const std::uint64_t tableAt = descriptorAt + ReadLe32(d + 0x0c);
    const std::uint64_t tableSize = std::uint64_t{ReadLe32(d + 0x14)} + ReadLe32(d + 0x18);
    const std::uint32_t directories = ReadLe32(d + 0x1c);
    const std::uint32_t count = ReadLe32(d + 0x28);
    const std::uint32_t entriesAt = ReadLe32(d + 0x2c);
    if (directories > MaxDirectories || count > MaxFiles || tableSize > MaxHeader ||
        tableAt + tableSize > bytes.Size()) {
        return false;
    }
    const std::uint8_t* raw = bytes.At(tableAt, static_cast<std::size_t>(tableSize));
    if (raw == nullptr) {
        return false;
    }
    const std::vector<std::uint8_t> table(raw, raw + tableSize);
    auto u32 = [&](std::uint64_t at, std::uint32_t& value) {
        if (at + 4 > table.size()) {
            return false;
        }
        value = ReadLe32(table.data() + at);
        return true;
    };
    std::vector<std::wstring> folders(directories);
    for (std::uint32_t i = 0; i < directories; ++i) {
        std::uint32_t at = 0;
        if (!u32(std::uint64_t{i} * 4, at) || !TableName(table, at, folders[i])) {
            return false;
        }
    }
    const bool older = MajorVersion(version) <= 5;
    for (std::uint32_t i = 0; i < count; ++i) {
        FileEntry file;
        std::uint32_t nameAt = 0;
        std::uint32_t folder = 0;
        if (older) {
            // Each entry where the table's offset after the folders' points.
            std::uint32_t at = 0;
            if (!u32((std::uint64_t{directories} + i) * 4, at) ||
                std::uint64_t{at} + Version5EntrySize > table.size()) {
                return false;
            }
            const std::uint8_t* e = table.data() + at;
            nameAt = ReadLe32(e);
            folder = ReadLe32(e + 4);
            file.flags = ReadLe16(e + 8);
            file.expanded = ReadLe32(e + 10);
            file.compressed = ReadLe32(e + 14);
            file.offset = ReadLe32(e + 38);
        } else {
            const std::uint64_t at = entriesAt + std::uint64_t{i} * Version6EntrySize;
            if (at + Version6EntrySize > table.size()) {
                return false;
            }
            const std::uint8_t* e = table.data() + at;
            file.flags = ReadLe16(e);
            file.expanded = ReadLe64(e + 0x02);
            file.compressed = ReadLe64(e + 0x0a);
            file.offset = ReadLe64(e + 0x12);
            nameAt = ReadLe32(e + 0x3a);
            folder = ReadLe16(e + 0x3e);
        }
        if ((file.flags & FileInvalid) != 0) {
            continue; // an entry for no file
        }
        if (!TableName(table, nameAt, file.name) || file.name.empty()) {
            return false;
        }
        if (folder < directories && !folders[folder].empty()) {
            file.name = folders[folder] + L"/" + file.name;
        }
        files.push_back(std::move(file));
    }
    return true;
}

// A file's data in chunks, each a 2-byte size and raw deflate data: a chunk may end its
// deflate stream (the next starts another, its matches reaching back into the ones
// before) or leave it open for the next.
class ChunkStream final : public ObjectStream {
public:
    ChunkStream(ArchiveBytes& bytes, std::uint64_t start, std::uint64_t end, std::uint64_t expanded,
                MemberSink& sink)
        : bytes_(bytes), sink_(sink), next_(start), end_(end), expanded_(expanded) {
        ready_ = inflateInit2(&z_, -MAX_WBITS) == Z_OK;
    }
    ~ChunkStream() override {
        if (ready_) {
            inflateEnd(&z_);
        }
    }
    ChunkStream(const ChunkStream&) = delete;
    ChunkStream& operator=(const ChunkStream&) = delete;

    std::uint64_t Size() const override { return expanded_; }
    std::uint64_t Consumed() const override { return consumed_; }
    std::size_t Read(std::uint8_t* out, std::size_t count) override {
        if (!ready_ || failed_) {
            return SIZE_MAX;
        }
        if (expanded_ != UnknownSize) {
            count = static_cast<std::size_t>(std::min<std::uint64_t>(count, expanded_ - produced_));
        }
        std::size_t got = 0;
        std::size_t kept = 0; // of `got`, the bytes already in the history
        while (got < count) {
            if (z_.avail_in == 0 && !NextChunk()) {
                break;
            }
            z_.next_out = out + got;
            z_.avail_out = static_cast<uInt>(std::min<std::size_t>(count - got, 1u << 20));
            int status = inflate(&z_, Z_SYNC_FLUSH);
            got = static_cast<std::size_t>(z_.next_out - out);
            if (status == Z_STREAM_END) {
                // What follows starts a stream of its own, which may reach back into this.
                History(out + kept, got - kept);
                kept = got;
                if (inflateReset(&z_) != Z_OK ||
                    (!history_.empty() &&
                     inflateSetDictionary(&z_, history_.data(),
                                          static_cast<uInt>(history_.size())) != Z_OK)) {
                    failed_ = true;
                    break;
                }
            } else if (status == Z_BUF_ERROR && z_.avail_in == 0) {
                continue; // the chunk is used up
            } else if (status != Z_OK) {
                failed_ = true;
                break;
            }
        }
        History(out + kept, got - kept);
        produced_ += got;
        if (failed_ || (got == 0 && count > 0 && expanded_ != UnknownSize)) {
            failed_ = true;
            return got > 0 ? got : SIZE_MAX; // damaged, or ended before its stated size
        }
        return got;
    }

private:
    // The last 32 KB produced: a stream that starts in a later chunk may reach into it.
    void History(const std::uint8_t* data, std::size_t size) {
        if (size >= Window) {
            history_.assign(data + size - Window, data + size);
            return;
        }
        history_.insert(history_.end(), data, data + size);
        if (history_.size() > Window) {
            history_.erase(history_.begin(), history_.end() - Window);
        }
    }
    bool NextChunk() {
        // Chunks may give little output for their input: the stop is looked at here too.
        if (sink_.Stopped()) {
            failed_ = true;
            return false;
        }
        const std::uint8_t* head = next_ + 2 <= end_ ? bytes_.At(next_, 2) : nullptr;
        if (head == nullptr) {
            return false;
        }
        const std::uint16_t size = ReadLe16(head);
        const std::uint8_t* data =
            size > 0 && next_ + 2 + size <= end_ ? bytes_.At(next_ + 2, size) : nullptr;
        if (data == nullptr) {
            failed_ = size != 0 || next_ + 2 < end_;
            return false;
        }
        next_ += 2 + std::uint64_t{size};
        consumed_ += 2 + std::uint64_t{size};
        z_.next_in = const_cast<Bytef*>(data);
        z_.avail_in = size;
        return true;
    }

    static constexpr std::size_t Window = 32768;
    ArchiveBytes& bytes_;
    MemberSink& sink_;
    std::uint64_t next_;
    std::uint64_t end_;
    std::uint64_t expanded_;
    std::uint64_t produced_ = 0;
    std::uint64_t consumed_ = 0;
    z_stream z_{};
    bool ready_ = false;
    bool failed_ = false;
    std::vector<std::uint8_t> history_;
};

// Stored data read a piece at a time.
class StoredStream final : public ObjectStream {
public:
    StoredStream(ArchiveBytes& bytes, std::uint64_t start, std::uint64_t size)
        : bytes_(bytes), next_(start), left_(size), size_(size) {}
    std::uint64_t Size() const override { return size_; }
    std::uint64_t Consumed() const override { return size_ - left_; }
    std::size_t Read(std::uint8_t* out, std::size_t count) override {
        count = static_cast<std::size_t>(std::min<std::uint64_t>(count, left_));
        if (count == 0) {
            return 0;
        }
        const std::uint8_t* data = bytes_.At(next_, count);
        if (data == nullptr) {
            return SIZE_MAX;
        }
        std::memcpy(out, data, count);
        next_ += count;
        left_ -= count;
        return count;
    }

private:
    ArchiveBytes& bytes_;
    std::uint64_t next_;
    std::uint64_t left_;
    std::uint64_t size_;
};

// `headerEnd`: where the descriptor and its table end. Data before it belongs to another
// volume (a data1.hdr's offsets point into its data1.cab).
ArchiveWalk WalkFiles(ArchiveBytes& bytes, MemberSink& sink, const std::vector<FileEntry>& files,
                      std::uint64_t headerEnd) {
    const std::uint64_t size = bytes.Size();
    for (const FileEntry& file : files) {
        if (sink.Stopped()) {
            return ArchiveWalk::Ended;
        }
        if (file.offset < headerEnd || file.offset >= size) {
            continue; // in another volume (data1.cab, when this is data1.hdr)
        }
        if ((file.flags & (FileObfuscated | FileSplit)) != 0) {
            sink.Skip(Skipped::Unsupported);
            continue;
        }
        if (file.expanded > sink.Room()) {
            sink.Skip(Skipped::Limit);
            continue;
        }
        bool kept = true;
        if ((file.flags & FileCompressed) != 0) {
            if (file.compressed > size - file.offset) {
                sink.Skip(Skipped::Damaged);
                continue;
            }
            ChunkStream stream(bytes, file.offset, file.offset + file.compressed, file.expanded,
                               sink);
            kept = sink.Member(file.name, stream);
        } else {
            if (file.expanded > size - file.offset) {
                sink.Skip(Skipped::Damaged);
                continue;
            }
            StoredStream stream(bytes, file.offset, file.expanded);
            kept = sink.Member(file.name, stream);
        }
        if (!kept) {
            return ArchiveWalk::Ended;
        }
    }
    return ArchiveWalk::Done;
}

} // namespace

bool LooksLikeInstallShieldCabinet(const std::uint8_t* data, std::size_t size) {
    // The version's high byte is small (1 for the versions up to 12, more after them).
    return size >= CommonHeaderSize && std::memcmp(data, "ISc(", 4) == 0 && data[7] < 0x10;
}

ArchiveWalk WalkInstallShieldCabinet(ArchiveBytes& bytes, MemberSink& sink) {
    const std::uint8_t* head = bytes.At(0, CommonHeaderSize + 4);
    if (head == nullptr) {
        sink.Skip(Skipped::Damaged);
        return ArchiveWalk::Done;
    }
    const std::uint32_t version = ReadLe32(head + 4);
    const std::uint64_t descriptorAt = ReadLe32(head + 12);
    const std::uint32_t descriptorSize = ReadLe32(head + 16);
    if (descriptorSize == 0) {
        // A volume without its list: the chunks of all its files as one object.
        std::uint64_t start = ReadLe32(head + CommonHeaderSize);
        if (start < CommonHeaderSize || start >= bytes.Size()) {
            start = DefaultDataStart;
        }
        if (start >= bytes.Size()) {
            return ArchiveWalk::Done;
        }
        ChunkStream stream(bytes, start, bytes.Size(), ObjectStream::UnknownSize, sink);
        return sink.Member(L"data", stream) ? ArchiveWalk::Done : ArchiveWalk::Ended;
    }
    std::vector<FileEntry> files;
    if (descriptorAt < CommonHeaderSize || descriptorAt + DescriptorSize > bytes.Size() ||
        !ReadFileList(bytes, descriptorAt, version, files)) {
        sink.Skip(Skipped::Damaged);
        return ArchiveWalk::Done;
    }
    return WalkFiles(bytes, sink, files, descriptorAt + descriptorSize);
}

} // namespace Quorin
