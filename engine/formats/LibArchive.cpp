#include "formats/LibArchive.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <memory>

namespace Quorin {

namespace {

enum class Kind {
    None,
    Tar,
    Cpio,
    SevenZip,
    Rar,
    Iso,
    Lha,
    Xar,
    Ar,
    Stream, // a compressed stream: its data, or the archive inside it
};

bool StartsWith(const std::uint8_t* data, std::size_t size, std::size_t at, const char* magic,
                std::size_t length) {
    return size >= at + length && std::memcmp(data + at, magic, length) == 0;
}

// A tar header: "ustar" at 257 and a header checksum that adds up.
bool IsTarHeader(const std::uint8_t* data, std::size_t size) {
    if (size < 512 || !StartsWith(data, size, 257, "ustar", 5)) {
        return false;
    }
    unsigned stored = 0;
    int digits = 0;
    for (int i = 148; i < 156; ++i) {
        if (data[i] >= '0' && data[i] <= '7') {
            stored = stored * 8 + (data[i] - '0');
            ++digits;
        } else if (digits > 0 || (data[i] != ' ' && data[i] != 0)) {
            break;
        }
    }
    unsigned sum = 0;
    for (int i = 0; i < 512; ++i) {
        sum += i >= 148 && i < 156 ? ' ' : data[i];
    }
    return digits > 0 && sum == stored;
}

// An lzma_alone header: properties lc+lp*9+pb*45 below 225, a dictionary of at least
// 4 KiB, and a size that is either unknown or below 256 GiB.
bool IsLzmaAlone(const std::uint8_t* data, std::size_t size) {
    if (size < 13 || data[0] >= 225) {
        return false;
    }
    std::uint32_t dictionary =
        data[1] | data[2] << 8 | data[3] << 16 | static_cast<std::uint32_t>(data[4]) << 24;
    bool unknown = std::all_of(data + 5, data + 13, [](std::uint8_t b) { return b == 0xff; });
    bool plausible = data[12] == 0 && data[11] == 0 && data[10] == 0;
    // The properties liblzma and 7-Zip write (lc=3, lp=0, pb=2) unless told otherwise.
    return dictionary >= 4096 && (dictionary & (dictionary - 1)) == 0 && (unknown || plausible) &&
           data[0] == 0x5d;
}

// A bzip2 stream: "BZh", the block size, and the magic of a first block or of the end.
bool IsBzip2(const std::uint8_t* data, std::size_t size) {
    return size >= 10 && StartsWith(data, size, 0, "BZh", 3) && data[3] >= '1' && data[3] <= '9' &&
           (StartsWith(data, size, 4, "\x31\x41\x59\x26\x53\x59", 6) ||
            StartsWith(data, size, 4, "\x17\x72\x45\x38\x50\x90", 6));
}

// An ASCII cpio header: its magic and then only octal (odc) or hex (newc, crc) digits.
bool IsAsciiCpio(const std::uint8_t* data, std::size_t size) {
    auto digits = [&](std::size_t length, bool hex) {
        if (size < 6 + length) {
            return false;
        }
        for (std::size_t i = 6; i < 6 + length; ++i) {
            char c = static_cast<char>(data[i]);
            bool ok =
                hex ? std::isxdigit(static_cast<unsigned char>(c)) != 0 : c >= '0' && c <= '7';
            if (!ok) {
                return false;
            }
        }
        return true;
    };
    return (StartsWith(data, size, 0, "070707", 6) && digits(70, false)) ||
           ((StartsWith(data, size, 0, "070701", 6) || StartsWith(data, size, 0, "070702", 6)) &&
            digits(104, true));
}

Kind KindOf(const std::uint8_t* data, std::size_t size) {
    if (StartsWith(data, size, 0, "7z\xbc\xaf\x27\x1c", 6)) {
        return Kind::SevenZip;
    }
    if (StartsWith(data, size, 0, "Rar!\x1a\x07\x00", 7) ||
        StartsWith(data, size, 0, "Rar!\x1a\x07\x01\x00", 8)) {
        return Kind::Rar;
    }
    if (StartsWith(data, size, 0,
                   "\xfd"
                   "7zXZ\x00",
                   6) ||
        IsBzip2(data, size) || StartsWith(data, size, 0, "\x28\xb5\x2f\xfd", 4) ||
        IsLzmaAlone(data, size) ||
        (StartsWith(data, size, 0, "\x1f\x9d", 2) && size > 2 && (data[2] & 0x60) == 0 &&
         (data[2] & 0x1f) >= 9 && (data[2] & 0x1f) <= 16)) {
        return Kind::Stream;
    }
    if (StartsWith(data, size, 0, "xar!", 4)) {
        return Kind::Xar;
    }
    if (StartsWith(data, size, 0, "!<arch>\n", 8)) {
        return Kind::Ar;
    }
    if (IsAsciiCpio(data, size) || StartsWith(data, size, 0, "\xc7\x71", 2) ||
        StartsWith(data, size, 0, "\x71\xc7", 2)) {
        return Kind::Cpio;
    }
    if (size >= 22 && data[2] == '-' && data[3] == 'l' && (data[4] == 'h' || data[4] == 'z') &&
        data[6] == '-') {
        return Kind::Lha;
    }
    if (IsTarHeader(data, size)) {
        return Kind::Tar;
    }
    if (StartsWith(data, size, 0x8001, "CD001", 5)) {
        return Kind::Iso;
    }
    return Kind::None;
}

std::uint64_t ReadBe64(const std::uint8_t* p) {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
        value = value << 8 | p[i];
    }
    return value;
}

// A XAR header whose table of contents fits in the file and unpacks to a sane size. The
// library loops without end on a header that states a table of contents past the file.
bool XarHeaderFits(const std::uint8_t* data, std::size_t size, std::uint64_t fileSize) {
    constexpr std::uint64_t MaxToc = 64u << 20;
    if (size < 28) {
        return false;
    }
    std::uint64_t headerSize = static_cast<std::uint64_t>(data[4]) << 8 | data[5];
    std::uint64_t packed = ReadBe64(data + 8);
    std::uint64_t unpacked = ReadBe64(data + 16);
    return headerSize >= 28 && headerSize <= fileSize && packed <= fileSize - headerSize &&
           unpacked <= MaxToc;
}

// A format whose members lie one after the other uncompressed: a member passed over costs
// nothing, and the walk goes on after it.
bool CheapToPassOver(Kind kind) {
    return kind == Kind::Tar || kind == Kind::Cpio || kind == Kind::Iso || kind == Kind::Ar;
}

// Magic so weak that a file failing to open is taken for some other kind of file: the
// two bytes of a binary cpio header or of compress, the method name of an LHA header.
bool WeakMagic(const std::uint8_t* data, std::size_t size, Kind kind) {
    return kind == Kind::Lha || (kind == Kind::Cpio && !IsAsciiCpio(data, size)) ||
           (kind == Kind::Stream && StartsWith(data, size, 0, "\x1f\x9d", 2));
}

// `asData`: a compressed stream read as plain data only, not as an archive inside it.
void Enable(archive* a, Kind kind, bool asData) {
    switch (kind) {
    case Kind::Tar:
        archive_read_support_format_tar(a);
        archive_read_support_format_gnutar(a);
        break;
    case Kind::Cpio:
        archive_read_support_format_cpio(a);
        break;
    case Kind::SevenZip:
        archive_read_support_format_7zip(a);
        break;
    case Kind::Rar:
        archive_read_support_format_rar(a);
        archive_read_support_format_rar5(a);
        break;
    case Kind::Iso:
        archive_read_support_format_iso9660(a);
        break;
    case Kind::Lha:
        archive_read_support_format_lha(a);
        break;
    case Kind::Xar:
        archive_read_support_format_xar(a);
        break;
    case Kind::Ar:
        archive_read_support_format_ar(a);
        break;
    case Kind::Stream:
        archive_read_support_filter_bzip2(a);
        archive_read_support_filter_xz(a);
        archive_read_support_filter_lzma(a);
        archive_read_support_filter_zstd(a);
        archive_read_support_filter_compress(a);
        // What the stream holds: an archive of a streamable format, or plain data.
        if (!asData) {
            archive_read_support_format_tar(a);
            archive_read_support_format_gnutar(a);
            archive_read_support_format_cpio(a);
            archive_read_support_format_ar(a);
        }
        archive_read_support_format_raw(a);
        break;
    case Kind::None:
        break;
    }
}

// The archive's bytes, handed to the library a piece at a time.
struct Source {
    ArchiveBytes& bytes;
    std::function<bool()> stopped;
    std::uint64_t position = 0;
    bool stop = false;
    bool readFailed = false;
};

constexpr std::size_t ReadPiece = 256u << 10;

la_ssize_t ReadPart(archive* a, void* client, const void** buffer) {
    Source& source = *static_cast<Source*>(client);
    if (source.stopped()) {
        source.stop = true;
        archive_set_error(a, ECANCELED, "stopped");
        return ARCHIVE_FATAL;
    }
    std::uint64_t size = source.bytes.Size();
    if (source.position >= size) {
        return 0;
    }
    std::uint64_t left = size - source.position;
    std::size_t count = source.bytes.Whole() != nullptr && left <= SIZE_MAX
                            ? static_cast<std::size_t>(left)
                            : static_cast<std::size_t>(std::min<std::uint64_t>(left, ReadPiece));
    const std::uint8_t* p = source.bytes.At(source.position, count);
    if (p == nullptr) {
        source.readFailed = true;
        archive_set_error(a, EIO, "read failed");
        return ARCHIVE_FATAL;
    }
    source.position += count;
    *buffer = p;
    return static_cast<la_ssize_t>(count);
}

la_int64_t SkipPart(archive*, void* client, la_int64_t request) {
    Source& source = *static_cast<Source*>(client);
    std::uint64_t size = source.bytes.Size();
    std::uint64_t step =
        std::min<std::uint64_t>(request < 0 ? 0 : request, size - std::min(size, source.position));
    source.position += step;
    return static_cast<la_int64_t>(step);
}

la_int64_t SeekTo(archive*, void* client, la_int64_t offset, int whence) {
    Source& source = *static_cast<Source*>(client);
    std::int64_t size = static_cast<std::int64_t>(source.bytes.Size());
    std::int64_t base = whence == SEEK_SET   ? 0
                        : whence == SEEK_CUR ? static_cast<std::int64_t>(source.position)
                                             : size;
    std::int64_t target = base + offset;
    if (target < 0) {
        return ARCHIVE_FATAL;
    }
    source.position = static_cast<std::uint64_t>(std::min(target, size));
    return static_cast<la_int64_t>(source.position);
}

struct ArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};

// One member's data as the library unpacks it.
class EntryStream final : public ObjectStream {
public:
    EntryStream(archive* a, archive_entry* entry)
        : archive_(a), size_(archive_entry_size_is_set(entry) && archive_entry_size(entry) >= 0
                                 ? static_cast<std::uint64_t>(archive_entry_size(entry))
                                 : UnknownSize) {}
    std::uint64_t Size() const override { return size_; }
    std::size_t Read(std::uint8_t* out, std::size_t count) override {
        // Never past the size the header states: a reader that runs on (a damaged
        // table of contents) must not hand over another member's bytes.
        if (size_ != UnknownSize) {
            if (read_ >= size_) {
                ended_ = true;
                return 0;
            }
            count = static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - read_));
        }
        la_ssize_t got = archive_read_data(archive_, out, count);
        // Data that ends before the size its header states was cut short.
        if (got < 0 || (got == 0 && size_ != UnknownSize && read_ < size_)) {
            failed_ = true;
            return SIZE_MAX;
        }
        ended_ = ended_ || got == 0;
        read_ += static_cast<std::uint64_t>(got);
        return static_cast<std::size_t>(got);
    }
    std::uint64_t Consumed() const override {
        return static_cast<std::uint64_t>(
            std::max<la_int64_t>(archive_filter_bytes(archive_, -1), 0));
    }
    // The whole member was read (to its end, or to damage).
    bool Finished() const { return ended_ || failed_; }

private:
    archive* archive_;
    std::uint64_t size_;
    std::uint64_t read_ = 0;
    bool ended_ = false;
    bool failed_ = false;
};

// The kind of container as its metadata signatures name it. An archive inside a
// compressed stream is not told: the stream is the container read.
ContainerKind KindOfContainer(archive* a, Kind kind) {
    switch (kind) {
    case Kind::Tar:
        return ContainerKind::PosixTar;
    case Kind::Cpio:
        switch (archive_format(a)) {
        case ARCHIVE_FORMAT_CPIO_POSIX:
            return ContainerKind::CpioOdc;
        case ARCHIVE_FORMAT_CPIO_BIN_LE:
        case ARCHIVE_FORMAT_CPIO_BIN_BE:
            return ContainerKind::CpioOld;
        case ARCHIVE_FORMAT_CPIO_SVR4_NOCRC:
            return ContainerKind::CpioNewc;
        case ARCHIVE_FORMAT_CPIO_SVR4_CRC:
            return ContainerKind::CpioCrc;
        default:
            return ContainerKind::Other;
        }
    case Kind::SevenZip:
        return ContainerKind::SevenZip;
    case Kind::Rar:
        return ContainerKind::Rar;
    case Kind::Iso:
        return ContainerKind::Iso9660;
    case Kind::Lha:
        return ContainerKind::Lha;
    case Kind::Xar:
    case Kind::Ar:
    case Kind::Stream:
    case Kind::None:
        break;
    }
    return ContainerKind::Other;
}

// Tells the sink what the entry's header states (the library knows no packed sizes).
bool Describe(archive* a, archive_entry* header, Kind kind, std::uint32_t index, MemberSink& sink) {
    const wchar_t* path =
        archive_format(a) == ARCHIVE_FORMAT_RAW ? nullptr : archive_entry_pathname_w(header);
    const std::wstring name = path != nullptr ? path : L"";
    MemberInfo entry;
    entry.container = KindOfContainer(a, kind);
    switch (archive_entry_filetype(header)) {
    case 0:
    case AE_IFREG:
        entry.entry = EntryKind::File;
        break;
    case AE_IFDIR:
        entry.entry = EntryKind::Folder;
        break;
    case AE_IFLNK:
        entry.entry = EntryKind::Link;
        break;
    default:
        entry.entry = EntryKind::Other;
        break;
    }
    if (archive_entry_hardlink_w(header) != nullptr) {
        entry.entry = EntryKind::Link; // another name of an entry before it
    }
    entry.index = index;
    entry.name = name;
    if (archive_entry_size_is_set(header) && archive_entry_size(header) >= 0) {
        entry.size = static_cast<std::uint64_t>(archive_entry_size(header));
    }
    entry.encrypted = archive_entry_is_encrypted(header) != 0;
    return sink.Describe(entry);
}

ArchiveWalk Walk(ArchiveBytes& bytes, Kind kind, bool weakMagic, MemberSink& sink,
                 bool asData = false) {
    Source source{bytes, [&sink] { return sink.Stopped(); }};
    std::unique_ptr<archive, ArchiveFree> owner(archive_read_new());
    archive* a = owner.get();
    if (a == nullptr) {
        sink.Skip(Skipped::Damaged);
        return ArchiveWalk::Done;
    }
    Enable(a, kind, asData);
    archive_read_set_read_callback(a, ReadPart);
    archive_read_set_skip_callback(a, SkipPart);
    archive_read_set_seek_callback(a, SeekTo);
    archive_read_set_callback_data(a, &source);
    if (archive_read_open1(a) != ARCHIVE_OK) {
        if (source.stop) {
            return ArchiveWalk::Ended;
        }
        if (!weakMagic || source.readFailed) {
            sink.Skip(Skipped::Damaged); // looked like the format, but could not be opened
        }
        return ArchiveWalk::Done;
    }
    const bool cheap = CheapToPassOver(kind) && archive_filter_count(a) <= 1;
    std::uint32_t retries = 0;
    std::uint32_t index = 0;
    bool any = false; // an entry was read
    for (;;) {
        if (sink.Stopped()) {
            return ArchiveWalk::Ended;
        }
        archive_entry* entry = nullptr;
        int status = archive_read_next_header(a, &entry);
        if (status == ARCHIVE_EOF) {
            // Data that starts with zeros reads as an empty tar: a stream that holds no
            // archive entry is read again as plain data.
            if (!any && kind == Kind::Stream && !asData) {
                owner.reset();
                return Walk(bytes, kind, weakMagic, sink, true);
            }
            // The library takes a RAR, 7z or XAR archive cut before its first entry for an
            // empty one.
            if (!any && (kind == Kind::Rar || kind == Kind::SevenZip || kind == Kind::Xar)) {
                sink.Skip(Skipped::Damaged);
            }
            return ArchiveWalk::Done;
        }
        if (source.stop) {
            return ArchiveWalk::Ended;
        }
        if (status == ARCHIVE_FATAL) {
            sink.Skip(Skipped::Damaged); // damaged, encrypted headers, or an unknown variant
            return ArchiveWalk::Done;
        }
        any = true;
        if (status == ARCHIVE_RETRY) {
            sink.Skip(Skipped::Damaged);
            if (++retries > sink.Limits().maxMembers) {
                return ArchiveWalk::Done;
            }
            continue;
        }
        if (!Describe(a, entry, kind, ++index, sink)) {
            return ArchiveWalk::Ended;
        }
        // Folders, links, devices: nothing to read. An ar member states no file type.
        if (archive_entry_filetype(entry) != AE_IFREG && archive_entry_filetype(entry) != 0) {
            continue;
        }
        if (archive_entry_is_encrypted(entry)) {
            // Passed over unread; the entries after it still tell what their headers
            // state (where they cannot be reached, the archive reads as damaged).
            sink.Skip(Skipped::Encrypted);
            continue;
        }
        // The raw reader of a single stream names its member "data": the walker names a
        // nameless member after the container instead.
        const wchar_t* path =
            archive_format(a) == ARCHIVE_FORMAT_RAW ? nullptr : archive_entry_pathname_w(entry);
        EntryStream stream(a, entry);
        if (!sink.Member(path != nullptr ? std::wstring(path) : std::wstring(), stream)) {
            return ArchiveWalk::Ended;
        }
        if (source.stop) {
            return ArchiveWalk::Ended;
        }
        // Passed over for a limit: in a compressed or solid stream, going on to the next
        // member would unpack the rest of this one.
        if (!stream.Finished() && !cheap) {
            return ArchiveWalk::Done;
        }
    }
}

} // namespace

bool LooksLikeLibArchive(const std::uint8_t* data, std::size_t size) {
    return KindOf(data, size) != Kind::None;
}

ArchiveWalk WalkLibArchive(ArchiveBytes& bytes, MemberSink& sink) {
    std::uint8_t head[0x8006] = {};
    std::size_t headSize =
        static_cast<std::size_t>(std::min<std::uint64_t>(bytes.Size(), sizeof head));
    const std::uint8_t* p = bytes.At(0, headSize);
    if (p == nullptr) {
        sink.Skip(Skipped::Damaged);
        return ArchiveWalk::Done;
    }
    std::memcpy(head, p, headSize);
    Kind kind = KindOf(head, headSize);
    if (kind == Kind::None) {
        return ArchiveWalk::Done;
    }
    if (kind == Kind::Xar && !XarHeaderFits(head, headSize, bytes.Size())) {
        sink.Skip(Skipped::Damaged);
        return ArchiveWalk::Done;
    }
    return Walk(bytes, kind, WeakMagic(head, headSize, kind), sink);
}

} // namespace Quorin
