#include "SisxWriter.h"

#include "PdfWriter.h"

namespace EngineTest {

namespace {

std::string Le(std::uint64_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) {
        out += static_cast<char>(v >> (8 * i) & 0xFF);
    }
    return out;
}

std::string U32(std::uint64_t v) {
    return Le(v, 4);
}

// A length word, or two past 31 bits; then the value and its padding to four bytes.
std::string LengthAndValue(const std::string& value) {
    const std::uint64_t size = value.size();
    std::string out =
        size < 0x80000000u ? U32(size) : U32((size & 0x7FFFFFFFu) | 0x80000000u) + U32(size >> 31);
    return out + value + std::string((4 - value.size() % 4) % 4, '\0');
}

std::string Field(std::uint32_t type, const std::string& value) {
    return U32(type) + LengthAndValue(value);
}

// An array: the elements' type once, then each element without it.
std::string Array(std::uint32_t type, const std::vector<std::string>& values) {
    std::string body = U32(type);
    for (const std::string& value : values) {
        body += LengthAndValue(value);
    }
    return Field(2, body);
}

std::string Utf16(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c;
        out += '\0';
    }
    return out;
}

std::string String(const std::string& text) {
    return Field(1, Utf16(text));
}

std::string Deflate(const std::string& data, bool raw) {
    const std::string zlib = ZlibCompress(data);
    return raw ? zlib.substr(2, zlib.size() - 6) : zlib;
}

// The value of a SISCompressed field.
std::string CompressedValue(std::uint32_t algorithm, const std::string& data, std::uint64_t stated,
                            bool raw) {
    return U32(algorithm) + Le(stated != 0 ? stated : data.size(), 8) +
           (algorithm == 1 ? Deflate(data, raw) : data);
}

std::string FileDescription(const SisxFile& file, std::uint32_t index) {
    const std::string hash = Field(25, U32(1) + Field(37, std::string(20, '\x11')));
    return String(file.target) + String("text/plain") + hash + U32(1) /* install */ + U32(0) +
           Le(file.data.size(), 8) + Le(file.data.size(), 8) + U32(index);
}

std::string InstallBlock(const std::vector<std::string>& files,
                         const std::vector<std::string>& controllers,
                         const std::vector<std::string>& ifs) {
    return Field(28, Array(24, files) + Array(13, controllers) + Array(26, ifs));
}

// The value of a package's controller. `next` is the absolute index of the next data
// unit to hand out; `parent` that of the embedding package's.
std::string Controller(const SisxPackage& package, std::uint32_t parent, std::uint32_t& next) {
    const std::uint32_t own = next++;
    std::vector<std::string> files;
    std::vector<std::string> conditional;
    for (std::uint32_t i = 0; i < package.files.size(); ++i) {
        (package.files[i].conditional ? conditional : files)
            .push_back(FileDescription(package.files[i], i));
    }
    std::vector<std::string> controllers;
    for (const SisxPackage& inner : package.embedded) {
        controllers.push_back(Controller(inner, own, next));
    }
    std::vector<std::string> ifs;
    if (!conditional.empty()) {
        // A number expression (operator 13) that holds, and the files it guards.
        const std::string expression = Field(29, U32(13) + U32(1));
        ifs.push_back(expression + InstallBlock(conditional, {}, {}) + Array(27, {}));
    }
    const std::string info =
        Field(14, Field(9, U32(0xE0001234)) + String("Tavrix") + Array(1, {Utf16("Demo")}) +
                      Array(1, {Utf16("Tavrix")}) + Field(4, U32(1) + U32(0) + U32(0)) +
                      Field(8, Field(6, Le(2026, 2) + Le(11, 1) + Le(21, 1)) +
                                   Field(7, Le(10, 1) + Le(0, 1) + Le(0, 1))) +
                      Le(0, 1) + Le(0, 1));
    return info + Field(16, Array(33, {})) + Field(15, Array(11, {U32(1)})) +
           Field(17, Array(18, {}) + Array(18, {})) + Field(19, Array(20, {})) +
           InstallBlock(files, controllers, ifs) + Field(40, U32(own - parent));
}

// The data units of a package and of those inside it, in the order their indices count.
void DataUnits(const SisxPackage& package, bool raw, std::vector<std::string>& units) {
    std::vector<std::string> files;
    for (const SisxFile& file : package.files) {
        files.push_back(Field(3, CompressedValue(file.algorithm, file.data, file.statedSize, raw)));
    }
    units.push_back(Array(32, files));
    for (const SisxPackage& inner : package.embedded) {
        DataUnits(inner, raw, units);
    }
}

} // namespace

std::string Sisx(const SisxPackage& package) {
    std::uint32_t next = 0;
    const std::string controller = Field(13, Controller(package, 0, next));
    std::string stored =
        package.compressController ? Deflate(controller, package.rawDeflate) : controller;
    if (package.garbleController) {
        for (std::size_t at = stored.size() / 4; at < stored.size() / 2; ++at) {
            stored[at] = static_cast<char>(stored[at] ^ 0x5A);
        }
    }
    const std::uint64_t stated =
        package.statedControllerSize != 0 ? package.statedControllerSize : controller.size();
    std::vector<std::string> units;
    DataUnits(package, package.rawDeflate, units);
    const std::string contents =
        Field(34, Le(0x1234, 2)) /* the controller checksum: not checked by the engine */ +
        Field(3, U32(package.compressController ? 1 : 0) + Le(stated, 8) + stored) +
        Field(30, Array(31, units));
    return U32(0x10201A7A) + U32(0) + U32(0xE0001234) + U32(0) + Field(12, contents);
}

} // namespace EngineTest
