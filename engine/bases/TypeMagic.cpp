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
    FileTypes types = replacesBuiltIn_ ? FileTypes{} : Quorin::TypesOf(data, size);
    bool claimed = false;
    for (const Entry& entry : entries_) {
        if ((replacesBuiltIn_ || !entry.fixed) && Matches(entry, data, size)) {
            claimed = true;
            if (entry.type) {
                types.Add(*entry.type);
            }
        }
    }
    if (replacesBuiltIn_ && !claimed && LooksLikeText(data, size)) {
        types.Add(FileType::Text);
    }
    return types;
}

} // namespace Quorin
