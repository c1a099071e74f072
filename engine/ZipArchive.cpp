#include "ZipArchive.h"

#include <windows.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace Quorin {

namespace {

constexpr std::uint32_t LocalSignature = 0x04034b50;
constexpr std::uint32_t CentralSignature = 0x02014b50;
constexpr std::uint32_t EndSignature = 0x06054b50;
constexpr std::size_t EndSize = 22;
constexpr std::size_t CentralSize = 46;
constexpr std::size_t LocalSize = 30;
constexpr std::size_t InflateStep = 256u << 10;

std::uint32_t Read32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

std::uint16_t Read16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// Last end-of-central-directory record, or size when there is none.
std::size_t FindEnd(const std::uint8_t* data, std::size_t size) {
    if (size < EndSize) {
        return size;
    }
    std::size_t lowest = size > EndSize + 0xFFFF ? size - EndSize - 0xFFFF : 0;
    for (std::size_t p = size - EndSize + 1; p-- > lowest;) {
        if (Read32(data + p) == EndSignature) {
            return p;
        }
    }
    return size;
}

std::wstring MemberName(const std::uint8_t* name, std::size_t length, bool utf8) {
    if (length == 0) {
        return {};
    }
    UINT codePage = utf8 ? CP_UTF8 : 437;
    int n = ::MultiByteToWideChar(codePage, 0, reinterpret_cast<const char*>(name),
                                  static_cast<int>(length), nullptr, 0);
    if (n <= 0) {
        return std::wstring(name, name + length);
    }
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(codePage, 0, reinterpret_cast<const char*>(name),
                          static_cast<int>(length), wide.data(), n);
    return wide;
}

enum class Inflated { Ok, Broken, Limit, Stopped };

class InflateStream {
public:
    InflateStream() { ok_ = ::inflateInit2(&stream_, -MAX_WBITS) == Z_OK; }
    InflateStream(const InflateStream&) = delete;
    InflateStream& operator=(const InflateStream&) = delete;
    ~InflateStream() {
        if (ok_) {
            ::inflateEnd(&stream_);
        }
    }
    bool ok() const { return ok_; }
    z_stream* get() { return &stream_; }

private:
    z_stream stream_{};
    bool ok_ = false;
};

Inflated Inflate(const std::uint8_t* in, std::size_t inSize, std::uint64_t declared,
                 const ZipLimits& limits, ZipBudget& budget, std::vector<std::uint8_t>& out,
                 const std::function<bool()>& stopped) {
    InflateStream inflater;
    if (!inflater.ok()) {
        return Inflated::Broken;
    }
    z_stream* z = inflater.get();
    std::uint64_t cap = std::min({limits.maxMemberSize, budget.bytesLeft});
    // The declared size is only a hint: a liar must not make every member allocate the cap.
    std::uint64_t guess = std::min<std::uint64_t>({declared, cap, std::uint64_t{inSize} * 16});
    out.resize(static_cast<std::size_t>(guess) + InflateStep);
    z->next_in = const_cast<Bytef*>(in);
    z->avail_in = static_cast<uInt>(std::min<std::size_t>(inSize, UINT32_MAX));
    std::size_t produced = 0;
    while (true) {
        if (out.size() - produced < InflateStep) {
            out.resize(out.size() + std::max(out.size() / 2, InflateStep));
        }
        z->next_out = out.data() + produced;
        z->avail_out = static_cast<uInt>(InflateStep);
        int status = ::inflate(z, Z_NO_FLUSH);
        produced = static_cast<std::size_t>(z->next_out - out.data());
        std::uint64_t consumed = inSize - z->avail_in;
        if (produced > cap ||
            (produced > limits.ratioFloor && produced > consumed * limits.maxRatio)) {
            return Inflated::Limit;
        }
        if (status == Z_STREAM_END) {
            break;
        }
        if (status != Z_OK || (z->avail_in == 0 && z->avail_out != 0)) {
            return Inflated::Broken;
        }
        if (stopped()) {
            return Inflated::Stopped;
        }
    }
    out.resize(produced);
    return Inflated::Ok;
}

} // namespace

bool LooksLikeZip(const std::uint8_t* data, std::size_t size) {
    return size >= 4 && (Read32(data) == LocalSignature || Read32(data) == EndSignature);
}

ZipWalk WalkZip(const std::uint8_t* data, std::size_t size, const ZipLimits& limits,
                ZipBudget& budget, std::vector<std::uint8_t>& inflated,
                const std::function<bool()>& stopped,
                const std::function<bool(const ZipMember&)>& visit) {
    std::size_t end = FindEnd(data, size);
    if (end == size) {
        return ZipWalk::Done;
    }
    std::uint64_t directorySize = Read32(data + end + 12);
    std::uint64_t directoryOffset = Read32(data + end + 16);
    if (directoryOffset + directorySize > end) {
        return ZipWalk::Done;
    }
    // Data in front of the archive (a self-extractor stub) shifts every offset.
    std::uint64_t shift = end - (directoryOffset + directorySize);
    std::size_t pos = static_cast<std::size_t>(directoryOffset + shift);
    while (pos + CentralSize <= end && Read32(data + pos) == CentralSignature) {
        const std::uint8_t* entry = data + pos;
        std::uint16_t flags = Read16(entry + 8);
        std::uint16_t method = Read16(entry + 10);
        std::uint32_t compressed = Read32(entry + 20);
        std::uint32_t declared = Read32(entry + 24);
        std::size_t nameLength = Read16(entry + 28);
        std::size_t next = pos + CentralSize + nameLength + Read16(entry + 30) + Read16(entry + 32);
        std::uint64_t local = std::uint64_t{Read32(entry + 42)} + shift;
        if (next > end) {
            break;
        }
        pos = next;
        const std::uint8_t* rawName = entry + CentralSize;
        bool folder =
            nameLength > 0 && (rawName[nameLength - 1] == '/' || rawName[nameLength - 1] == '\\');
        bool encrypted = (flags & 1) != 0;
        if (folder || encrypted || (method != 0 && method != 8) || compressed == UINT32_MAX ||
            local + LocalSize > size || Read32(data + local) != LocalSignature) {
            continue;
        }
        std::uint64_t start =
            local + LocalSize + Read16(data + local + 26) + Read16(data + local + 28);
        if (start > size) {
            continue;
        }
        if (budget.membersLeft == 0) {
            return ZipWalk::Limit;
        }
        --budget.membersLeft;
        std::size_t available =
            static_cast<std::size_t>(std::min<std::uint64_t>(compressed, size - start));
        ZipMember member{MemberName(rawName, nameLength, (flags & 0x800) != 0), data + start,
                         available};
        if (method == 8) {
            switch (Inflate(data + start, available, declared, limits, budget, inflated, stopped)) {
            case Inflated::Ok:
                break;
            case Inflated::Broken:
                continue;
            case Inflated::Limit:
                return ZipWalk::Limit;
            case Inflated::Stopped:
                return ZipWalk::Ended;
            }
            member.data = inflated.data();
            member.size = inflated.size();
        } else if (member.size > limits.maxMemberSize) {
            return ZipWalk::Limit;
        }
        if (member.size > budget.bytesLeft) {
            return ZipWalk::Limit;
        }
        budget.bytesLeft -= member.size;
        if (!visit(member)) {
            return ZipWalk::Ended;
        }
    }
    return ZipWalk::Done;
}

} // namespace Quorin
