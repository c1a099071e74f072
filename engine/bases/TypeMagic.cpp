#include "bases/TypeMagic.h"

#include "match/TextNumbers.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <string>

namespace Quorin {

namespace {

// Type names: those that signatures can target, and the others the public databases use.
std::optional<std::optional<FileType>> TypeByName(std::string_view name) {
    static const std::map<std::string, FileType, std::less<>> targets = {
        {"CL_TYPE_MSOLE2", FileType::Ole2},       {"CL_TYPE_HTML", FileType::Html},
        {"CL_TYPE_HTML_UTF16", FileType::Html},   {"CL_TYPE_MAIL", FileType::Mail},
        {"CL_TYPE_GRAPHICS", FileType::Graphics}, {"CL_TYPE_GIF", FileType::Graphics},
        {"CL_TYPE_PNG", FileType::Graphics},      {"CL_TYPE_JPEG", FileType::Graphics},
        {"CL_TYPE_TIFF", FileType::Graphics},     {"CL_TYPE_ELF", FileType::Elf},
        {"CL_TYPE_TEXT_ASCII", FileType::Text},   {"CL_TYPE_TEXT_UTF8", FileType::Text},
        {"CL_TYPE_TEXT_UTF16LE", FileType::Text}, {"CL_TYPE_TEXT_UTF16BE", FileType::Text},
        {"CL_TYPE_MACHO", FileType::MachO},       {"CL_TYPE_MACHO_UNIBIN", FileType::MachO},
        {"CL_TYPE_PDF", FileType::Pdf},           {"CL_TYPE_SWF", FileType::Flash},
        {"CL_TYPE_JAVA", FileType::Java},
    };
    static const char* const others[] = {
        "CL_TYPE_ANY",
        "CL_TYPE_BINARY_DATA",
        "CL_TYPE_IGNORED",
        "CL_TYPE_MSEXE",
        "CL_TYPE_POSIX_TAR",
        "CL_TYPE_OLD_TAR",
        "CL_TYPE_CPIO_OLD",
        "CL_TYPE_CPIO_ODC",
        "CL_TYPE_CPIO_NEWC",
        "CL_TYPE_CPIO_CRC",
        "CL_TYPE_GZ",
        "CL_TYPE_ZIP",
        "CL_TYPE_BZ",
        "CL_TYPE_RAR",
        "CL_TYPE_ARJ",
        "CL_TYPE_MSSZDD",
        "CL_TYPE_MSCAB",
        "CL_TYPE_MSCHM",
        "CL_TYPE_SIS",
        "CL_TYPE_SCRENC",
        "CL_TYPE_RIFF",
        "CL_TYPE_BINHEX",
        "CL_TYPE_TNEF",
        "CL_TYPE_CRYPTFF",
        "CL_TYPE_UUENCODED",
        "CL_TYPE_SCRIPT",
        "CL_TYPE_RTF",
        "CL_TYPE_7Z",
        "CL_TYPE_7ZSFX",
        "CL_TYPE_XAR",
        "CL_TYPE_XZ",
        "CL_TYPE_OOXML_WORD",
        "CL_TYPE_OOXML_PPT",
        "CL_TYPE_OOXML_XL",
        "CL_TYPE_INTERNAL",
        "CL_TYPE_HWP3",
        "CL_TYPE_OOXML_HWP",
        "CL_TYPE_PS",
        "CL_TYPE_EGG",
        "CL_TYPE_ONENOTE",
        "CL_TYPE_PYTHON_COMPILED",
        "CL_TYPE_LNK",
        "CL_TYPE_UDF",
        "CL_TYPE_ALZ",
        "CL_TYPE_PART_ANY",
        "CL_TYPE_PART_HFSPLUS",
        "CL_TYPE_MBR",
        "CL_TYPE_GPT",
        "CL_TYPE_APM",
        "CL_TYPE_ISO9660",
        "CL_TYPE_DMG",
        "CL_TYPE_NULSFT",
        "CL_TYPE_AUTOIT",
        "CL_TYPE_ISHIELD_MSI",
        "CL_TYPE_ZIPSFX",
        "CL_TYPE_RARSFX",
        "CL_TYPE_CABSFX",
        "CL_TYPE_ARJSFX",
        "CL_TYPE_EGGSFX",
        "CL_TYPE_AIN",
        "CL_TYPE_HWPOLE2",
        "CL_TYPE_MHTML",
        "CL_TYPE_XDP",
        "CL_TYPE_XML_WORD",
        "CL_TYPE_XML_XL",
        "CL_TYPE_XML_HWP",
        "CL_TYPE_OLD_TAR",
        "CL_TYPE_SFX",
    };
    auto target = targets.find(name);
    if (target != targets.end()) {
        return std::optional<FileType>(target->second);
    }
    if (std::find(std::begin(others), std::end(others), name) != std::end(others)) {
        return std::optional<FileType>();
    }
    return std::nullopt;
}

// Of two types whose magic both match, the one that ranks higher is the object's (found
// by experiment): text, ELF, Mach-O, any other type (archives...), OLE2, graphics, PDF,
// Flash, Java, mail, and a program above all.
int RankOf(std::string_view name, const std::optional<FileType>& type) {
    if (name == "CL_TYPE_MSEXE") {
        return 11;
    }
    if (!type) {
        return 4;
    }
    switch (*type) {
    case FileType::Text:
        return 1;
    case FileType::Elf:
        return 2;
    case FileType::MachO:
        return 3;
    case FileType::Ole2:
        return 5;
    case FileType::Graphics:
        return 6;
    case FileType::Pdf:
        return 7;
    case FileType::Flash:
        return 8;
    case FileType::Java:
        return 9;
    case FileType::Mail:
        return 10;
    default:
        return 4;
    }
}

// Text of printable ASCII and white space only, in the object's start.
bool IsAsciiText(const std::uint8_t* data, std::size_t size) {
    const std::size_t end = std::min(size, MagicWindow);
    return end > 0 && std::all_of(data, data + end, [](std::uint8_t c) {
               return (c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n' || c == '\r' || c == '\f' ||
                      c == '\v';
           });
}

// A level field: empty (no bound) or a number.
bool ParseLevel(std::string_view text, std::uint64_t& level) {
    return text.empty() || ParseDecimal(text, level);
}

} // namespace

bool TypeMagic::AddLine(std::string_view line, std::uint32_t level) {
    std::string_view fields[9];
    std::size_t count = 0;
    while (count < 9) {
        const std::size_t colon = line.find(':');
        fields[count++] = line.substr(0, colon);
        if (colon == std::string_view::npos) {
            break;
        }
        line.remove_prefix(colon + 1);
    }
    if (count < 6 || count > 8) {
        return false;
    }
    std::uint64_t levels[2] = {0, UINT64_MAX};
    for (std::size_t i = 6; i < count; ++i) {
        if (!ParseLevel(fields[i], levels[i - 6])) {
            return false;
        }
    }
    if (levels[0] > level || levels[1] < level) {
        return false;
    }
    const auto type = TypeByName(fields[5]);
    if (!type || !TypeByName(fields[4])) {
        return false;
    }
    Entry entry;
    entry.type = *type;
    entry.rank = RankOf(fields[5], *type);
    entry.program = fields[5] == "CL_TYPE_MSEXE";
    const std::string_view required = fields[4];
    entry.required = required == "CL_TYPE_ANY"           ? Required::Any
                     : required == "CL_TYPE_TEXT_ASCII"  ? Required::Text
                     : required == "CL_TYPE_BINARY_DATA" ? Required::Data
                                                         : Required::Other;
    const std::string_view kind = fields[0];
    if (kind == "0" || kind == "4") {
        const std::string_view hex = fields[2];
        if (!ParseDecimal(fields[1], entry.offset) || hex.empty() || hex.size() % 2 != 0) {
            return false;
        }
        entry.bytes.resize(hex.size() / 2);
        if (!ParseHexBytes(hex, entry.bytes.data(), entry.bytes.size())) {
            return false;
        }
        entry.fixed = true;
    } else if (kind == "1") {
        auto offset = SignatureOffset::Parse(fields[1]);
        if (!offset || offset->NeedsPe()) {
            return false;
        }
        entry.pattern = BodySignature::Parse(fields[2], *offset);
        if (!entry.pattern) {
            return false;
        }
    } else {
        return false;
    }
    if (kind == "4") {
        return true; // partitions: read, and no file is typed by them
    }
    replacesBuiltIn_ = replacesBuiltIn_ || entry.fixed;
    entries_.push_back(std::move(entry));
    return true;
}

bool TypeMagic::Matches(const Entry& entry, const std::uint8_t* data, std::size_t size) const {
    // Magic lies in the object's first bytes, wholly.
    const std::size_t window = std::min(size, MagicBytes);
    if (entry.fixed) {
        return entry.offset <= window && entry.bytes.size() <= window - entry.offset &&
               std::memcmp(data + entry.offset, entry.bytes.data(), entry.bytes.size()) == 0;
    }
    if (entry.pattern->Offset().kind == SignatureOffset::Kind::FromEnd) {
        return false; // as the reference: such an entry never matches
    }
    static const std::atomic<bool> never{false};
    MatchBudget budget(never);
    return entry.pattern->Find(data, window, 0, SIZE_MAX, nullptr, budget) == MatchOutcome::Found;
}

FileTypes TypeMagic::TypesOf(const std::uint8_t* data, std::size_t size) const {
    // First the fixed magic: the entries of type 0, or the built-in table they stand for.
    FileTypes types;
    bool typed = false;
    if (replacesBuiltIn_) {
        const Entry* best = nullptr;
        for (const Entry& entry : entries_) {
            if (entry.fixed && (best == nullptr || entry.rank > best->rank) &&
                Matches(entry, data, size)) {
                best = &entry;
            }
        }
        typed = best != nullptr;
        if (best != nullptr && best->type) {
            types.Add(*best->type);
        }
        if (best != nullptr && best->program) {
            types.Add(FileType::Pe);
        }
    } else {
        types = Quorin::TypesOf(data, size);
        typed = (types.Bits() & ~((1u << static_cast<unsigned>(FileType::Any)) |
                                  (1u << static_cast<unsigned>(FileType::Text)) |
                                  (1u << static_cast<unsigned>(FileType::Html)))) != 0 ||
                (size >= 2 && data[0] == 'M' && data[1] == 'Z');
    }
    const bool text =
        !typed && (replacesBuiltIn_ ? LooksLikeText(data, size)
                                    : types.Has(FileType::Text) || LooksLikeText(data, size));
    const bool picture = types.Has(FileType::Graphics);
    // Then the patterns: they retype text and plain data; web pages also pictures.
    const Entry* best = nullptr;
    bool page = false;
    for (const Entry& entry : entries_) {
        if (entry.fixed) {
            continue;
        }
        const bool isPage = entry.type == FileType::Html;
        const bool applies =
            isPage ? entry.required == Required::Any && (!typed || picture)
                   : !typed &&
                         (entry.required == Required::Any ||
                          (entry.required == Required::Text && text && IsAsciiText(data, size)) ||
                          (entry.required == Required::Data && !text));
        if (!applies || (!isPage && best != nullptr && entry.rank <= best->rank) ||
            (isPage && page) || !Matches(entry, data, size)) {
            continue;
        }
        if (isPage) {
            page = true;
        } else {
            best = &entry;
        }
    }
    if (best != nullptr) {
        types = FileTypes{};
        if (best->type) {
            types.Add(*best->type);
        }
    } else if (replacesBuiltIn_ && text) {
        types.Add(FileType::Text);
    }
    if (page) {
        FileTypes pages;
        pages.Add(FileType::Html);
        if (picture) {
            pages.Add(FileType::Graphics);
        }
        types = pages;
    }
    return types;
}

} // namespace Quorin
