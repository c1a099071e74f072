#include "formats/KwajMszip.h"

#include "formats/WindowInflater.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace Quorin {

namespace {

constexpr std::size_t HeaderSize = 14;
constexpr std::uint16_t Mszip = 4;
constexpr std::size_t InputPiece = 64u << 10;

std::uint16_t Le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

struct Header {
    std::uint64_t dataStart = 0;
    std::uint64_t length = ObjectStream::UnknownSize;
    std::wstring name;
};

// The optional fields after the fixed header, in the order their flags are kept: false
// when they run past the file or past the data.
bool ReadHeader(ArchiveBytes& bytes, Header& header) {
    const std::uint8_t* fixed = bytes.At(0, HeaderSize);
    if (fixed == nullptr) {
        return false;
    }
    header.dataStart = Le16(fixed + 10);
    const std::uint16_t flags = Le16(fixed + 12);
    std::uint64_t at = HeaderSize;
    auto field = [&](std::size_t size) { // the next `size` bytes, or null
        const std::uint8_t* p = at + size <= header.dataStart ? bytes.At(at, size) : nullptr;
        at += size;
        return p;
    };
    if ((flags & 0x01) != 0) {
        const std::uint8_t* p = field(4);
        if (p == nullptr) {
            return false;
        }
        header.length = Le16(p) | std::uint64_t{Le16(p + 2)} << 16;
    }
    if ((flags & 0x02) != 0 && field(2) == nullptr) {
        return false;
    }
    if ((flags & 0x04) != 0) {
        const std::uint8_t* p = field(2);
        if (p == nullptr || field(Le16(p)) == nullptr) {
            return false;
        }
    }
    // The name (up to 8 characters) and the extension (up to 3), each ended by a zero
    // unless it is of full length.
    std::string name;
    auto text = [&](std::size_t longest) {
        std::string out;
        for (std::size_t i = 0; i <= longest; ++i) {
            const std::uint8_t* p = field(1);
            if (p == nullptr) {
                return false;
            }
            if (*p == 0) {
                break;
            }
            if (i == longest) {
                return false;
            }
            out.push_back(static_cast<char>(*p));
        }
        name += out;
        return true;
    };
    if ((flags & 0x08) != 0 && !text(8)) {
        return false;
    }
    if ((flags & 0x10) != 0) {
        name += '.';
        if (!text(3)) {
            return false;
        }
    }
    if ((flags & 0x20) != 0) {
        const std::uint8_t* p = field(2);
        if (p == nullptr || field(Le16(p)) == nullptr) {
            return false;
        }
    }
    header.name.assign(name.begin(), name.end());
    return at <= header.dataStart && header.dataStart <= bytes.Size();
}

class MszipStream final : public ObjectStream, private ByteInput {
public:
    MszipStream(ArchiveBytes& bytes, const Header& header, MemberSink& sink)
        : bytes_(bytes), sink_(sink), next_(header.dataStart), length_(header.length),
          inflater_(WindowInflater::Variant::Mszip, *this) {}
    std::uint64_t Size() const override { return length_; }
    std::uint64_t Consumed() const override { return consumed_; }
    std::size_t Read(std::uint8_t* out, std::size_t count) override {
        if (length_ != UnknownSize) {
            count = static_cast<std::size_t>(std::min<std::uint64_t>(count, length_ - produced_));
            if (count == 0) {
                return 0;
            }
        }
        std::size_t got = inflater_.Read(out, count);
        if (got == SIZE_MAX) {
            return got;
        }
        produced_ += got;
        // Data that ends before the stated length was cut short.
        return got == 0 && length_ != UnknownSize ? SIZE_MAX : got;
    }

private:
    bool Next(const std::uint8_t*& data, std::size_t& size) override {
        // Blocks may give little output for their input: the stop is looked at here too.
        if (sink_.Stopped()) {
            return false;
        }
        size = static_cast<std::size_t>(
            std::min<std::uint64_t>(bytes_.Size() - std::min(next_, bytes_.Size()), InputPiece));
        data = size == 0 ? nullptr : bytes_.At(next_, size);
        if (data == nullptr) {
            return false;
        }
        next_ += size;
        consumed_ += size;
        return true;
    }

    ArchiveBytes& bytes_;
    MemberSink& sink_;
    std::uint64_t next_;
    std::uint64_t length_;
    std::uint64_t produced_ = 0;
    std::uint64_t consumed_ = 0;
    WindowInflater inflater_;
};

} // namespace

bool LooksLikeKwajMszip(const std::uint8_t* data, std::size_t size) {
    return size >= HeaderSize && std::memcmp(data, "KWAJ\x88\xf0\x27\xd1", 8) == 0 &&
           Le16(data + 8) == Mszip;
}

ArchiveWalk WalkKwajMszip(ArchiveBytes& bytes, MemberSink& sink) {
    Header header;
    if (!ReadHeader(bytes, header)) {
        sink.Skip(Skipped::Damaged);
        return ArchiveWalk::Done;
    }
    if (header.length != ObjectStream::UnknownSize && header.length > sink.Room()) {
        sink.Skip(Skipped::Limit);
        return ArchiveWalk::Done;
    }
    MszipStream stream(bytes, header, sink);
    return sink.Member(header.name, stream) ? ArchiveWalk::Done : ArchiveWalk::Ended;
}

} // namespace Quorin
