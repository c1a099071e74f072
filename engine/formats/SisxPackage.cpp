#include "formats/SisxPackage.h"

#include "common/ByteReader.h"
#include "formats/InflateStream.h"
#include "formats/SisPackage.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Quorin {

namespace {

constexpr std::uint32_t PackageUid = 0x10201A7A;
constexpr std::uint64_t FileHeaderSize = 16; // four UIDs, the last their checksum

// The field types this reader looks at; every other field is stepped over by its length.
constexpr std::uint32_t StringField = 1;
constexpr std::uint32_t ArrayField = 2;
constexpr std::uint32_t CompressedField = 3;
constexpr std::uint32_t ContentsField = 12;
constexpr std::uint32_t ControllerField = 13;
constexpr std::uint32_t LogoField = 23;
constexpr std::uint32_t FileDescriptionField = 24;
constexpr std::uint32_t HashField = 25;
constexpr std::uint32_t IfField = 26;
constexpr std::uint32_t ElseIfField = 27;
constexpr std::uint32_t InstallBlockField = 28;
constexpr std::uint32_t DataField = 30;
constexpr std::uint32_t DataUnitField = 31;
constexpr std::uint32_t FileDataField = 32;
constexpr std::uint32_t DataIndexField = 40;
constexpr std::uint32_t CapabilitiesField = 41;

// SISCompressed algorithms.
constexpr std::uint32_t Stored = 0;
constexpr std::uint32_t Deflated = 1;
constexpr std::size_t CompressedHeader = 12; // the algorithm and the uncompressed size

// A controller is metadata: a few kilobytes, even for a package of many files.
constexpr std::uint64_t MaxController = 16u << 20;
constexpr int MaxDepth = 64; // fields inside fields, in a controller
constexpr std::size_t MaxName = 1024;

struct Field {
    std::uint32_t type = 0;
    std::uint64_t value = 0;  // where the value starts
    std::uint64_t length = 0; // of the value, cut to what lies within the enclosing field
    std::uint64_t next = 0;   // where the next field starts, past the padding
    bool cut = false;         // the stated length ran past the enclosing field
    std::uint64_t End() const { return value + length; }
};

// The field at `at`, inside an enclosing field (or file) that ends at `end`: typed, or an
// element of an array (its type, `elementType`, left out). False when not even its
// header is there.
bool ReadField(ArchiveBytes& bytes, std::uint64_t at, std::uint64_t end, bool typed,
               std::uint32_t elementType, Field& field) {
    const std::size_t head = typed ? 8 : 4;
    const std::uint8_t* header = at <= end && end - at >= head ? bytes.At(at, head) : nullptr;
    if (header == nullptr) {
        return false;
    }
    field.type = typed ? ReadLe32(header) : elementType;
    const std::uint32_t low = ReadLe32(header + head - 4);
    std::uint64_t p = at + head;
    std::uint64_t length = low;
    if ((low & 0x80000000u) != 0) { // 63 bits: the next word holds the bits from 31 up
        const std::uint8_t* high = end - p >= 4 ? bytes.At(p, 4) : nullptr;
        if (high == nullptr) {
            return false;
        }
        length = std::uint64_t{ReadLe32(high)} << 31 | (low & 0x7FFFFFFFu);
        p += 4;
    }
    field.value = p;
    field.cut = length > end - p;
    field.length = field.cut ? end - p : length;
    const std::uint64_t padding = (4 - field.length % 4) % 4;
    field.next = end - field.End() >= padding ? field.End() + padding : end;
    return true;
}

// The element type an array's value starts with; false when it is not there.
bool ArrayElements(ArchiveBytes& bytes, const Field& array, std::uint32_t& elementType) {
    const std::uint8_t* type = array.length >= 4 ? bytes.At(array.value, 4) : nullptr;
    if (type == nullptr) {
        return false;
    }
    elementType = ReadLe32(type);
    return true;
}

struct Compressed {
    std::uint32_t algorithm = 0;
    std::uint64_t size = 0; // uncompressed, as stated
    std::uint64_t data = 0;
    std::uint64_t length = 0;
};

bool ReadCompressed(ArchiveBytes& bytes, const Field& field, Compressed& out) {
    const std::uint8_t* header = field.type == CompressedField && field.length >= CompressedHeader
                                     ? bytes.At(field.value, CompressedHeader)
                                     : nullptr;
    if (header == nullptr) {
        return false;
    }
    out.algorithm = ReadLe32(header);
    out.size = ReadLe64(header + 4);
    out.data = field.value + CompressedHeader;
    out.length = field.length - CompressedHeader;
    return true;
}

// Deflated data is a zlib stream as the packaging tools write it; raw deflate data, as
// the format's description has it, is read too.
bool HasZlibHeader(ArchiveBytes& bytes, const Compressed& c) {
    const std::uint8_t* head = c.length >= 2 ? bytes.At(c.data, 2) : nullptr;
    return head != nullptr && (head[0] & 0x0F) == 8 && (head[0] >> 4) <= 7 &&
           (head[1] & 0x20) == 0 && (head[0] << 8 | head[1]) % 31 == 0;
}

// What a controller says of the files: each description's index in its data unit and
// target path, the controller's data index, and the controllers it embeds.
struct ControllerNames {
    std::uint32_t dataIndex = 0;
    std::vector<std::pair<std::uint32_t, std::wstring>> files;
    std::vector<ControllerNames> embedded;
};

// (data unit, index in it) to the name of the file whose data lies there.
using FileNames = std::map<std::pair<std::uint64_t, std::uint32_t>, std::wstring>;

// Walks a controller's fields for the file descriptions and data indices, into the
// install blocks, condition blocks, the logo and the embedded controllers; everything
// else is stepped over.
class ControllerReader {
public:
    explicit ControllerReader(ArchiveBytes& bytes) : bytes_(bytes) {}
    bool Damaged() const { return damaged_; }

    void Fields(std::uint64_t from, std::uint64_t end, ControllerNames& controller, int depth) {
        for (std::uint64_t at = from; at < end && !damaged_;) {
            Field field;
            if (!ReadField(bytes_, at, end, true, 0, field)) {
                damaged_ = true;
                return;
            }
            One(field, controller, depth);
            at = field.next;
        }
    }

private:
    void One(const Field& field, ControllerNames& controller, int depth) {
        damaged_ = damaged_ || field.cut;
        if (depth > MaxDepth) {
            damaged_ = true;
            return;
        }
        switch (field.type) {
        case ControllerField:
            controller.embedded.emplace_back();
            Fields(field.value, field.End(), controller.embedded.back(), depth + 1);
            break;
        case InstallBlockField:
        case IfField:
        case ElseIfField:
        case LogoField:
            Fields(field.value, field.End(), controller, depth + 1);
            break;
        case ArrayField:
            Elements(field, controller, depth + 1);
            break;
        case FileDescriptionField:
            Description(field, controller);
            break;
        case DataIndexField: {
            const std::uint8_t* index = field.length >= 4 ? bytes_.At(field.value, 4) : nullptr;
            if (index == nullptr) {
                damaged_ = true;
                return;
            }
            controller.dataIndex = ReadLe32(index);
            break;
        }
        default: // the package's info, options, languages, conditions, signatures...
            break;
        }
    }

    void Elements(const Field& array, ControllerNames& controller, int depth) {
        std::uint32_t type = 0;
        if (!ArrayElements(bytes_, array, type)) {
            damaged_ = true;
            return;
        }
        for (std::uint64_t at = array.value + 4; at < array.End() && !damaged_;) {
            Field element;
            if (!ReadField(bytes_, at, array.End(), false, type, element)) {
                damaged_ = true;
                return;
            }
            One(element, controller, depth);
            at = element.next;
        }
    }

    // A file description: target, MIME type, capabilities (optional), hash, then the
    // operation, its options, the stored and the uncompressed length and the index of
    // the file's data in the controller's data unit.
    void Description(const Field& field, ControllerNames& controller) {
        const std::uint64_t end = field.End();
        Field target;
        Field mime;
        Field next;
        if (!ReadField(bytes_, field.value, end, true, 0, target) || target.type != StringField ||
            !ReadField(bytes_, target.next, end, true, 0, mime) || mime.type != StringField ||
            !ReadField(bytes_, mime.next, end, true, 0, next) ||
            (next.type == CapabilitiesField && !ReadField(bytes_, next.next, end, true, 0, next)) ||
            next.type != HashField) {
            damaged_ = true;
            return;
        }
        const std::uint8_t* numbers = end - next.next >= 28 ? bytes_.At(next.next, 28) : nullptr;
        if (numbers == nullptr) {
            damaged_ = true;
            return;
        }
        const std::uint32_t index = ReadLe32(numbers + 24);
        const std::size_t length =
            static_cast<std::size_t>(std::min<std::uint64_t>(target.length, MaxName * 2));
        const std::uint8_t* text = length != 0 ? bytes_.At(target.value, length) : nullptr;
        std::wstring name;
        for (std::size_t i = 0; text != nullptr && i + 2 <= length; i += 2) {
            name += static_cast<wchar_t>(ReadLe16(text + i));
        }
        controller.files.emplace_back(index, PackageTargetPath(name));
    }

    ArchiveBytes& bytes_;
    bool damaged_ = false;
};

// A controller's data index counts from that of the controller that embeds it.
void Resolve(const ControllerNames& controller, std::uint64_t unit, FileNames& names) {
    unit += controller.dataIndex;
    for (const auto& [index, name] : controller.files) {
        if (!name.empty()) {
            names.emplace(std::make_pair(unit, index), name);
        }
    }
    for (const ControllerNames& inner : controller.embedded) {
        Resolve(inner, unit, names);
    }
}

// The names of the files from the controller in `field` (a SISCompressed field). What
// cannot be read of it is said; the files it would have named are numbered.
void ReadNames(ArchiveBytes& bytes, const Field& field, MemberSink& sink, FileNames& names) {
    Compressed c;
    if (!ReadCompressed(bytes, field, c)) {
        sink.Skip(Skipped::Damaged);
        return;
    }
    ControllerNames top;
    bool damaged = false;
    if (c.algorithm == Stored) {
        ControllerReader reader(bytes);
        reader.Fields(c.data, c.data + c.length, top, 0);
        damaged = reader.Damaged() || c.size != c.length;
    } else if (c.algorithm == Deflated) {
        if (c.size > MaxController) {
            sink.Skip(Skipped::Limit);
            return;
        }
        std::vector<std::uint8_t> controller(static_cast<std::size_t>(c.size) + 1);
        std::unique_ptr<ObjectStream> stream =
            OpenInflateStream(bytes, c.data, c.data + c.length, HasZlibHeader(bytes, c), c.size);
        std::size_t have = 0;
        while (have < controller.size() && !sink.Stopped()) {
            const std::size_t got =
                stream->Read(controller.data() + have,
                             std::min<std::size_t>(controller.size() - have, 64u << 10));
            if (got == 0 || got == SIZE_MAX) {
                damaged = got == SIZE_MAX;
                break;
            }
            have += got;
        }
        damaged = damaged || have != c.size;
        MemoryBytes memory(controller.data(), std::min<std::size_t>(have, controller.size() - 1));
        ControllerReader reader(memory);
        reader.Fields(0, memory.Size(), top, 0);
        damaged = damaged || reader.Damaged();
    } else {
        sink.Skip(Skipped::Unsupported);
        return;
    }
    if (damaged) {
        sink.Skip(Skipped::Damaged);
    }
    Resolve(top, 0, names);
}

class DataWalk {
public:
    DataWalk(ArchiveBytes& bytes, MemberSink& sink, const FileNames& names)
        : bytes_(bytes), sink_(sink), names_(names) {}

    // SISData: an array of data units. False when the walk is to end.
    bool Data(const Field& data) {
        Field array;
        if (!OpenArray(data, DataUnitField, array)) {
            return true;
        }
        std::uint64_t unit = 0;
        for (std::uint64_t at = array.value + 4; at < array.End(); ++unit) {
            Field element;
            if (!ReadField(bytes_, at, array.End(), false, DataUnitField, element)) {
                sink_.Skip(Skipped::Damaged);
                return true;
            }
            Cut(element);
            if (!Unit(element, unit)) {
                return false;
            }
            at = element.next;
        }
        return true;
    }

private:
    void Cut(const Field& field) {
        if (field.cut) {
            sink_.Skip(Skipped::Damaged);
        }
    }

    // The array of `elementType` that the value of `holder` is; false (and said) when it
    // is not there.
    bool OpenArray(const Field& holder, std::uint32_t elementType, Field& array) {
        std::uint32_t type = 0;
        if (!ReadField(bytes_, holder.value, holder.End(), true, 0, array) ||
            array.type != ArrayField || !ArrayElements(bytes_, array, type) ||
            type != elementType) {
            sink_.Skip(Skipped::Damaged);
            return false;
        }
        Cut(array);
        return true;
    }

    // A data unit: an array of file data, each a SISCompressed field.
    bool Unit(const Field& dataUnit, std::uint64_t unit) {
        Field array;
        if (!OpenArray(dataUnit, FileDataField, array)) {
            return true;
        }
        std::uint32_t index = 0;
        for (std::uint64_t at = array.value + 4; at < array.End(); ++index) {
            if (sink_.Stopped()) {
                return false;
            }
            Field fileData;
            Field compressed;
            if (!ReadField(bytes_, at, array.End(), false, FileDataField, fileData) ||
                !ReadField(bytes_, fileData.value, fileData.End(), true, 0, compressed)) {
                sink_.Skip(Skipped::Damaged);
                return true;
            }
            Cut(fileData);
            Cut(compressed);
            ++ordinal_;
            auto named = names_.find({unit, index});
            if (!File(named != names_.end() ? named->second : L"file" + std::to_wstring(ordinal_),
                      compressed)) {
                return false;
            }
            at = fileData.next;
        }
        return true;
    }

    // One file's data, stored or deflated to its stated size.
    bool File(const std::wstring& name, const Field& field) {
        Compressed c;
        if (!ReadCompressed(bytes_, field, c)) {
            sink_.Skip(Skipped::Damaged);
            return !sink_.Stopped();
        }
        if (c.length == 0) {
            return true; // no data: a file the application makes, or one left empty
        }
        if (c.algorithm == Stored) {
            if (c.size != c.length) {
                sink_.Skip(Skipped::Damaged);
            }
            if (c.length > sink_.Room()) {
                sink_.Skip(Skipped::Limit);
                return !sink_.Stopped();
            }
            const std::uint8_t* data = bytes_.At(c.data, static_cast<std::size_t>(c.length));
            if (data == nullptr) {
                sink_.Skip(Skipped::Damaged);
                return !sink_.Stopped();
            }
            return sink_.Member(name, data, static_cast<std::size_t>(c.length));
        }
        if (c.algorithm == Deflated) {
            std::unique_ptr<ObjectStream> stream = OpenInflateStream(
                bytes_, c.data, c.data + c.length, HasZlibHeader(bytes_, c), c.size);
            return sink_.Member(name, *stream);
        }
        sink_.Skip(Skipped::Unsupported);
        return !sink_.Stopped();
    }

    ArchiveBytes& bytes_;
    MemberSink& sink_;
    const FileNames& names_;
    std::uint64_t ordinal_ = 0; // the file data's place in the package, from 1
};

} // namespace

bool LooksLikeSisx(const std::uint8_t* data, std::size_t size) {
    return size >= FileHeaderSize + 8 && ReadLe32(data) == PackageUid &&
           ReadLe32(data + FileHeaderSize) == ContentsField;
}

ArchiveWalk WalkSisx(ArchiveBytes& bytes, MemberSink& sink) {
    Field contents;
    if (!ReadField(bytes, FileHeaderSize, bytes.Size(), true, 0, contents) ||
        contents.type != ContentsField) {
        sink.Skip(Skipped::Damaged);
        return ArchiveWalk::Done;
    }
    if (contents.cut) {
        sink.Skip(Skipped::Damaged); // cut short: what is there is examined
    }
    // The controller checksum and the data checksum (both optional), the controller,
    // then the data.
    FileNames names;
    bool controllerRead = false;
    for (std::uint64_t at = contents.value; at < contents.End();) {
        if (sink.Stopped()) {
            return ArchiveWalk::Ended;
        }
        Field field;
        if (!ReadField(bytes, at, contents.End(), true, 0, field)) {
            sink.Skip(Skipped::Damaged);
            break;
        }
        if (field.type == CompressedField && !controllerRead) {
            controllerRead = true;
            ReadNames(bytes, field, sink, names);
        } else if (field.type == DataField) {
            if (field.cut) {
                sink.Skip(Skipped::Damaged);
            }
            if (!DataWalk(bytes, sink, names).Data(field)) {
                return ArchiveWalk::Ended;
            }
        }
        at = field.next;
    }
    return sink.Stopped() ? ArchiveWalk::Ended : ArchiveWalk::Done;
}

} // namespace Quorin
