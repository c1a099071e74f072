#include "formats/RtfDocument.h"

#include "common/ByteReader.h"
#include "common/ByteSearch.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace Quorin {

namespace {

int Hex(std::uint8_t c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = static_cast<std::uint8_t>(c | 0x20);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

bool IsLetter(std::uint8_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The data of the group that "\objdata" opens, from `pos` to the group's end: hexadecimal
// digits between which spaces, line breaks, control words and braces of inner groups may
// stand (as writers and attackers put them), and "\binN" runs of raw bytes. Returns where
// reading ended; `damaged` tells raw bytes stated past the end.
std::size_t ObjectData(const std::uint8_t* data, std::size_t size, std::size_t pos,
                       std::vector<std::uint8_t>& out, std::size_t cap, bool& full, bool& damaged) {
    int depth = 0;
    int high = -1;
    full = false;
    damaged = false;
    while (pos < size) {
        std::uint8_t c = data[pos];
        if (c == '{') {
            ++depth;
            ++pos;
        } else if (c == '}') {
            if (depth-- == 0) {
                return pos + 1;
            }
            ++pos;
        } else if (c == '\\') {
            std::size_t word = pos + 1;
            while (word < size && IsLetter(data[word])) {
                ++word;
            }
            std::size_t number = word;
            if (number < size && data[number] == '-') {
                ++number;
            }
            std::uint64_t value = 0;
            while (number < size && data[number] >= '0' && data[number] <= '9') {
                value = std::min<std::uint64_t>(value * 10 + (data[number] - '0'), UINT32_MAX);
                ++number;
            }
            if (word == pos + 1) {
                pos = std::min(size, pos + 2); // a control symbol
                continue;
            }
            bool bin = word - pos - 1 == 3 && std::memcmp(data + pos + 1, "bin", 3) == 0;
            pos = number < size && data[number] == ' ' ? number + 1 : number;
            if (bin) {
                damaged = damaged || value > size - pos;
                std::size_t take =
                    static_cast<std::size_t>(std::min<std::uint64_t>(value, size - pos));
                if (out.size() + take > cap) {
                    full = true;
                    return pos;
                }
                out.insert(out.end(), data + pos, data + pos + take);
                pos += take;
            }
        } else {
            int v = Hex(c);
            ++pos;
            if (v < 0) {
                continue;
            }
            if (high < 0) {
                high = v;
                continue;
            }
            if (out.size() >= cap) {
                full = true;
                return pos;
            }
            out.push_back(static_cast<std::uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    return pos;
}

// A NUL-terminated string at `pos` in `data`, or false when it runs off the end.
bool CString(const std::uint8_t* data, std::size_t size, std::size_t& pos, std::string& out) {
    const void* nul = pos < size ? FindByte(data + pos, 0, size - pos) : nullptr;
    if (nul == nullptr) {
        return false;
    }
    std::size_t end = static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - data);
    out.assign(reinterpret_cast<const char*>(data) + pos, end - pos);
    pos = end + 1;
    return true;
}

// The last part of a path, as a name of Latin-1 characters.
std::wstring FileName(const std::string& path) {
    std::size_t slash = path.find_last_of("/\\");
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    return std::wstring(base.begin(), base.end());
}

// What an OLE1 object holds: its native data, and for a package the file in it.
struct Ole1 {
    std::string className;
    std::size_t native = 0;
    std::size_t nativeSize = 0;
    bool package = false;
    std::wstring fileName;
    std::size_t file = 0;
    std::size_t fileSize = 0;
};

bool ReadOle1(const std::uint8_t* data, std::size_t size, Ole1& object) {
    // Version, format (2: embedded), then three length-prefixed strings.
    if (size < 12 || ReadLe32(data + 4) != 2) {
        return false;
    }
    std::size_t pos = 8;
    for (int k = 0; k < 3; ++k) {
        if (size - pos < 4) {
            return false;
        }
        std::uint64_t length = ReadLe32(data + pos);
        pos += 4;
        if (length > size - pos) {
            return false;
        }
        if (k == 0 && length > 0) {
            object.className.assign(reinterpret_cast<const char*>(data) + pos,
                                    static_cast<std::size_t>(length) - 1);
        }
        pos += static_cast<std::size_t>(length);
    }
    if (size - pos < 4) {
        return false;
    }
    std::uint64_t nativeSize = ReadLe32(data + pos);
    pos += 4;
    object.native = pos;
    object.nativeSize = static_cast<std::size_t>(std::min<std::uint64_t>(nativeSize, size - pos));
    if (object.className != "Package") {
        return true;
    }
    // A package: its header, label, original path, then the type, the temporary path and
    // the file.
    const std::uint8_t* native = data + object.native;
    std::size_t n = object.nativeSize;
    std::size_t at = 2;
    std::string label;
    std::string original;
    std::string temporary;
    if (n < 2 || !CString(native, n, at, label) || !CString(native, n, at, original) ||
        n - at < 8) {
        return true;
    }
    at += 4;
    std::uint64_t tempLength = ReadLe32(native + at);
    at += 4;
    if (tempLength > n - at) {
        return true;
    }
    temporary.assign(reinterpret_cast<const char*>(native) + at,
                     static_cast<std::size_t>(tempLength));
    at += static_cast<std::size_t>(tempLength);
    if (n - at < 4) {
        return true;
    }
    std::uint64_t fileSize = ReadLe32(native + at);
    at += 4;
    object.package = true;
    object.fileName = FileName(!label.empty() ? label : original);
    object.file = object.native + at;
    object.fileSize = static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, n - at));
    return true;
}

} // namespace

bool LooksLikeRtf(const std::uint8_t* data, std::size_t size) {
    return size >= 4 && std::memcmp(data, "{\\rt", 4) == 0;
}

ArchiveWalk WalkRtf(ArchiveBytes& bytes, MemberSink& sink) {
    std::size_t size = 0;
    const std::uint8_t* data = AllBytes(bytes, size);
    if (data == nullptr) {
        sink.Skip(Skipped::Damaged);
        return ArchiveWalk::Done;
    }
    std::vector<std::uint8_t>& decoded = sink.Buffer();
    std::uint32_t objects = 0;
    static const char Word[] = "\\objdata";
    std::size_t pos = 0;
    while (pos < size) {
        const void* hit = FindByte(data + pos, '\\', size - pos);
        if (hit == nullptr) {
            break;
        }
        pos = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - data);
        if (size - pos < 8 || !SameBytes(data + pos, Word, 8) ||
            (pos + 8 < size && IsLetter(data[pos + 8]))) {
            ++pos;
            continue;
        }
        if (sink.Stopped()) {
            return ArchiveWalk::Ended;
        }
        decoded.clear();
        bool full = false;
        bool damaged = false;
        pos = ObjectData(data, size, pos + 8, decoded,
                         static_cast<std::size_t>(std::min<std::uint64_t>(sink.Room(), SIZE_MAX)),
                         full, damaged);
        if (full) {
            sink.Skip(Skipped::Limit);
            continue;
        }
        if (damaged) {
            sink.Skip(Skipped::Damaged);
        }
        ++objects;
        std::wstring name = L"object" + std::to_wstring(objects);
        Ole1 object;
        bool going = true;
        if (!ReadOle1(decoded.data(), decoded.size(), object)) {
            going = sink.Member(name, decoded.data(), decoded.size()); // no OLE1 wrapper
        } else if (object.package) {
            going = sink.Member(object.fileName.empty() ? name : object.fileName,
                                decoded.data() + object.file, object.fileSize);
        } else {
            going = sink.Member(name, decoded.data() + object.native, object.nativeSize);
        }
        if (!going) {
            return ArchiveWalk::Ended;
        }
    }
    return ArchiveWalk::Done;
}

} // namespace Quorin
