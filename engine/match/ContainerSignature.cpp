#include "match/ContainerSignature.h"

#include "common/ByteSearch.h"
#include "match/TextNumbers.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace Quorin {

namespace {

// PCRE2's limits for one name: names are short, expressions may be hostile.
constexpr std::uint32_t NameMatchLimit = 100000;
constexpr std::uint32_t NameDepthLimit = 2000;
constexpr std::uint32_t NameHeapLimitKb = 4096;
// The largest repeat count the reference accepts in `{m,n}`.
constexpr unsigned MaxRepeat = 255;

// How a kind of container shows its entries to the signatures (found by experiment
// against the reference scanner).
enum class Counting {
    FromOne,       // the entry's place among all entries, from 1
    FromZero,      // the same from 0
    FilesFromOne,  // the place among the entries shown, from 1
    FilesFromZero, // the same from 0
    None,          // always 0
};
enum class Packed {
    Stated, // as the records state it
    Zero,   // always 0
    Size,   // the unpacked size (stored formats)
};
struct KindRule {
    ContainerKind kind;
    Counting counting;
    Packed packed;
    bool folders; // folders are shown
    bool links;   // links are shown
};
constexpr KindRule Rules[] = {
    {ContainerKind::Zip, Counting::FromOne, Packed::Stated, true, true},
    {ContainerKind::Rar, Counting::FromOne, Packed::Stated, true, true},
    {ContainerKind::SevenZip, Counting::FromZero, Packed::Zero, false, false},
    {ContainerKind::Cabinet, Counting::FromZero, Packed::Zero, false, false},
    {ContainerKind::Arj, Counting::FromOne, Packed::Stated, false, false},
    {ContainerKind::PosixTar, Counting::FilesFromOne, Packed::Size, false, false},
    {ContainerKind::CpioOld, Counting::FromOne, Packed::Size, false, true},
    {ContainerKind::CpioOdc, Counting::FromOne, Packed::Size, false, true},
    {ContainerKind::CpioNewc, Counting::FromOne, Packed::Size, false, true},
    {ContainerKind::CpioCrc, Counting::FromOne, Packed::Size, false, true},
    {ContainerKind::Lha, Counting::FilesFromZero, Packed::Stated, false, false},
    {ContainerKind::Mail, Counting::None, Packed::Size, false, false},
};

const KindRule* RuleOf(ContainerKind kind) {
    for (const KindRule& rule : Rules) {
        if (rule.kind == kind) {
            return &rule;
        }
    }
    return nullptr; // a kind whose entries are not shown
}

// The container types the reference accepts. Those this engine reads name its kind; the
// others load and never match (nullopt: any container).
struct TypeName {
    const char* name;
    ContainerKind kind;
};
constexpr TypeName TypeNames[] = {
    {"CL_TYPE_ZIP", ContainerKind::Zip},
    {"CL_TYPE_RAR", ContainerKind::Rar},
    {"CL_TYPE_7Z", ContainerKind::SevenZip},
    {"CL_TYPE_MSCAB", ContainerKind::Cabinet},
    {"CL_TYPE_ARJ", ContainerKind::Arj},
    {"CL_TYPE_POSIX_TAR", ContainerKind::PosixTar},
    {"CL_TYPE_CPIO_OLD", ContainerKind::CpioOld},
    {"CL_TYPE_CPIO_ODC", ContainerKind::CpioOdc},
    {"CL_TYPE_CPIO_NEWC", ContainerKind::CpioNewc},
    {"CL_TYPE_CPIO_CRC", ContainerKind::CpioCrc},
    {"CL_TYPE_ISO9660", ContainerKind::Iso9660},
    {"CL_TYPE_LHA_LZH", ContainerKind::Lha},
    {"CL_TYPE_MAIL", ContainerKind::Mail},
};
constexpr const char* OtherTypeNames[] = {
    "CL_TYPE_7ZSFX",        "CL_TYPE_ALZ",          "CL_TYPE_APM",        "CL_TYPE_ARJSFX",
    "CL_TYPE_AUTOIT",       "CL_TYPE_BINARY_DATA",  "CL_TYPE_BINHEX",     "CL_TYPE_BZ",
    "CL_TYPE_CABSFX",       "CL_TYPE_CRYPTFF",      "CL_TYPE_DMG",        "CL_TYPE_EGG",
    "CL_TYPE_ELF",          "CL_TYPE_GIF",          "CL_TYPE_GPT",        "CL_TYPE_GRAPHICS",
    "CL_TYPE_GZ",           "CL_TYPE_HTML",         "CL_TYPE_HTML_UTF16", "CL_TYPE_HWP3",
    "CL_TYPE_HWPOLE2",      "CL_TYPE_IGNORED",      "CL_TYPE_INTERNAL",   "CL_TYPE_ISHIELD_MSI",
    "CL_TYPE_JAVA",         "CL_TYPE_JPEG",         "CL_TYPE_LNK",        "CL_TYPE_MACHO",
    "CL_TYPE_MACHO_UNIBIN", "CL_TYPE_MBR",          "CL_TYPE_MHTML",      "CL_TYPE_MSCHM",
    "CL_TYPE_MSEXE",        "CL_TYPE_MSOLE2",       "CL_TYPE_MSSZDD",     "CL_TYPE_NULSFT",
    "CL_TYPE_OLD_TAR",      "CL_TYPE_ONENOTE",      "CL_TYPE_OOXML_HWP",  "CL_TYPE_OOXML_PPT",
    "CL_TYPE_OOXML_WORD",   "CL_TYPE_OOXML_XL",     "CL_TYPE_PART_ANY",   "CL_TYPE_PART_HFSPLUS",
    "CL_TYPE_PDF",          "CL_TYPE_PNG",          "CL_TYPE_PS",         "CL_TYPE_PYTHON_COMPILED",
    "CL_TYPE_RARSFX",       "CL_TYPE_RIFF",         "CL_TYPE_RTF",        "CL_TYPE_SCRENC",
    "CL_TYPE_SCRIPT",       "CL_TYPE_SIS",          "CL_TYPE_SWF",        "CL_TYPE_TEXT_ASCII",
    "CL_TYPE_TEXT_UTF16BE", "CL_TYPE_TEXT_UTF16LE", "CL_TYPE_TEXT_UTF8",  "CL_TYPE_TIFF",
    "CL_TYPE_TNEF",         "CL_TYPE_UDF",          "CL_TYPE_UUENCODED",  "CL_TYPE_XAR",
    "CL_TYPE_XDP",          "CL_TYPE_XML_HWP",      "CL_TYPE_XML_WORD",   "CL_TYPE_XML_XL",
    "CL_TYPE_XZ",           "CL_TYPE_ZIPSFX",
};

enum class TypeLookup { Any, Kind, Unknown };
TypeLookup LookUpType(std::string_view text, std::optional<ContainerKind>& kind) {
    if (text == "*" || text == "CL_TYPE_ANY") {
        kind.reset();
        return TypeLookup::Any;
    }
    for (const TypeName& type : TypeNames) {
        if (text == type.name) {
            kind = type.kind;
            return TypeLookup::Kind;
        }
    }
    for (const char* name : OtherTypeNames) {
        if (text == name) {
            kind = ContainerKind::Other; // never shown: the line never matches
            return TypeLookup::Kind;
        }
    }
    return TypeLookup::Unknown;
}

// `*`, a number, or `min-max`, as the reference reads them: an empty field is 0; after
// the dash, the digits it starts with (the rest is not read); no blanks, signs or
// hexadecimal.
bool ParseRange(std::string_view text, ContainerSignature::Range& range) {
    range = {};
    if (text == "*") {
        return true;
    }
    range.any = false;
    if (text.empty()) {
        range.min = range.max = 0;
        return true;
    }
    std::size_t dash = text.find('-');
    if (dash == std::string_view::npos) {
        if (!ParseDecimal(text, range.min)) {
            return false;
        }
        range.max = range.min;
        return true;
    }
    std::string_view high = text.substr(dash + 1);
    std::size_t digits = 0;
    while (digits < high.size() && high[digits] >= '0' && high[digits] <= '9') {
        ++digits;
    }
    return ParseDecimal(text.substr(0, dash), range.min) &&
           ParseDecimal(high.substr(0, digits), range.max);
}

// Levels from `first` on: at most two numbers, whose range admits `level`.
bool LevelsAdmit(const std::vector<std::string_view>& fields, std::size_t first,
                 std::uint32_t level, bool& malformed) {
    std::uint64_t levels[2] = {0, UINT64_MAX};
    for (std::size_t i = first; i < fields.size(); ++i) {
        if (!ParseDecimal(fields[i], levels[i - first])) {
            malformed = true;
            return false;
        }
    }
    return levels[0] <= level && levels[1] >= level;
}

void AppendUtf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string Lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c + 32);
        }
    }
    return out;
}

std::string Utf8(std::wstring_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        std::uint32_t c = static_cast<std::uint16_t>(name[i]);
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < name.size() &&
            static_cast<std::uint16_t>(name[i + 1]) >= 0xDC00 &&
            static_cast<std::uint16_t>(name[i + 1]) < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<std::uint16_t>(name[++i]) - 0xDC00);
        }
        AppendUtf8(out, c);
    }
    return out;
}

} // namespace

struct NameExpression::Compiled {
    pcre2_code* code = nullptr;
    std::string required; // characters every match holds, lower case when caseless
    bool caseless = false;
    ~Compiled() { pcre2_code_free(code); }
};

// POSIX extended syntax as PCRE2 writes it. The reference refuses what has no operand to
// repeat (a leading `*`, `(*`, `|*`, `^*`, `**`), empty alternatives, a `{` that starts a
// count it cannot read, counts over 255, and every `(?` but a leading "(?i)"; it reads an
// escaped letter or digit as that character (`\d` is "d", `\w` is "w") except `\<` and
// `\>` (the edges of a word), a `{` that starts no count and an unmatched `)` as
// themselves, and a backslash in brackets as a backslash.
std::string NameExpression::Translate(std::string_view text, bool& caseless,
                                      std::string* required) {
    caseless = false;
    if (text.substr(0, 4) == "(?i)") {
        caseless = true;
        text.remove_prefix(4);
    }
    if (text.empty()) {
        return {};
    }
    std::string out;
    bool operand = false;  // something a repetition may follow
    bool repeated = false; // a repetition was just written
    int depth = 0;
    // The longest run of characters outside groups that every match holds, unless the
    // whole expression has alternatives.
    std::string run;
    std::string longest;
    bool alternatives = false;
    auto endRun = [&] {
        if (run.size() > longest.size()) {
            longest = run;
        }
        run.clear();
    };
    auto fail = [&out] {
        out.clear();
        return std::string();
    };
    auto literal = [&](char c) {
        if (depth == 0) {
            run += c;
        }
        if (std::isalnum(static_cast<unsigned char>(c)) != 0 ||
            static_cast<unsigned char>(c) >= 0x80) {
            out += c;
        } else {
            out += '\\';
            out += c;
        }
        operand = true;
        repeated = false;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
        case '\\':
            if (i + 1 == text.size()) {
                return fail();
            }
            ++i;
            if (text[i] == '<') {
                endRun();
                out += "\\b(?=\\w)";
                operand = repeated = false;
            } else if (text[i] == '>') {
                endRun();
                out += "\\b(?<=\\w)";
                operand = repeated = false;
            } else {
                literal(text[i]);
            }
            break;
        case '*':
        case '+':
        case '?':
            if (!operand || repeated) {
                return fail();
            }
            if (c != '+' && !run.empty()) {
                run.pop_back(); // the character before may not be there
            }
            endRun();
            out += c;
            repeated = true;
            break;
        case '{': {
            if (i + 1 >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i + 1]))) {
                literal(c);
                break;
            }
            std::size_t close = text.find('}', i);
            if (close == std::string_view::npos || !operand || repeated) {
                return fail();
            }
            std::string_view count = text.substr(i + 1, close - i - 1);
            std::size_t comma = count.find(',');
            unsigned low = 0;
            unsigned high = 0;
            bool open = comma != std::string_view::npos && comma + 1 == count.size();
            if (!ParseDecimal(count.substr(0, comma), low) ||
                (comma != std::string_view::npos && !open &&
                 !ParseDecimal(count.substr(comma + 1), high)) ||
                low > MaxRepeat ||
                (!open && comma != std::string_view::npos && (high > MaxRepeat || high < low))) {
                return fail();
            }
            if (low == 0 && !run.empty()) {
                run.pop_back();
            }
            endRun();
            out += text.substr(i, close - i + 1);
            i = close;
            repeated = true;
            break;
        }
        case '(':
            endRun();
            out += c;
            ++depth;
            operand = repeated = false;
            break;
        case ')':
            if (depth == 0) {
                literal(c);
                break;
            }
            if (!out.empty() && out.back() == '|') {
                return fail();
            }
            endRun();
            out += c;
            --depth;
            operand = true;
            repeated = false;
            break;
        case '|':
            if (out.empty() || out.back() == '|' || out.back() == '(' || i + 1 == text.size()) {
                return fail();
            }
            alternatives = alternatives || depth == 0;
            endRun();
            out += c;
            operand = repeated = false;
            break;
        case '^':
        case '$':
            endRun();
            out += c;
            operand = repeated = false;
            break;
        case '.':
            endRun();
            out += c;
            operand = true;
            repeated = false;
            break;
        case '[': {
            // A bracket expression: `]` first is a member, classes in [: :], a backslash
            // is itself.
            std::size_t j = i + 1;
            std::string set = "[";
            if (j < text.size() && text[j] == '^') {
                set += '^';
                ++j;
            }
            if (j < text.size() && text[j] == ']') {
                set += "\\]";
                ++j;
            }
            bool closed = false;
            for (; j < text.size(); ++j) {
                if (text[j] == ']') {
                    closed = true;
                    break;
                }
                if (text[j] == '[' && j + 1 < text.size() && text[j + 1] == ':') {
                    std::size_t end = text.find(":]", j + 2);
                    if (end == std::string_view::npos) {
                        return fail();
                    }
                    set += text.substr(j, end + 2 - j);
                    j = end + 1;
                    continue;
                }
                if (text[j] == '[' && j + 1 < text.size() &&
                    (text[j + 1] == '=' || text[j + 1] == '.')) {
                    return fail(); // equivalence classes and collating elements
                }
                if (text[j] == '\\' || text[j] == '[') {
                    set += '\\';
                }
                set += text[j];
            }
            if (!closed) {
                return fail();
            }
            endRun();
            out += set + "]";
            i = j;
            operand = true;
            repeated = false;
            break;
        }
        default:
            literal(c);
            break;
        }
    }
    if (depth != 0) {
        return fail();
    }
    endRun();
    if (required != nullptr) {
        *required = alternatives ? std::string() : longest;
    }
    return out;
}

std::optional<NameExpression> NameExpression::Compile(std::string_view text) {
    bool caseless = false;
    std::string required;
    std::string pattern = Translate(text, caseless, &required);
    if (pattern.empty()) {
        return std::nullopt;
    }
    int error = 0;
    PCRE2_SIZE errorOffset = 0;
    pcre2_code* code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                      PCRE2_DOTALL | PCRE2_DOLLAR_ENDONLY | (caseless ? PCRE2_CASELESS : 0u),
                      &error, &errorOffset, nullptr);
    if (code == nullptr) {
        return std::nullopt;
    }
    auto compiled = std::make_shared<Compiled>();
    compiled->code = code;
    compiled->caseless = caseless;
    compiled->required = caseless ? Lowered(required) : required;
    NameExpression expression;
    expression.compiled_ = std::move(compiled);
    return expression;
}

struct NameExpression::Scratch::Data {
    pcre2_match_data* match = pcre2_match_data_create(1, nullptr);
    pcre2_match_context* context = pcre2_match_context_create(nullptr);
    Data() {
        if (context != nullptr) {
            pcre2_set_match_limit(context, NameMatchLimit);
            pcre2_set_depth_limit(context, NameDepthLimit);
            pcre2_set_heap_limit(context, NameHeapLimitKb);
        }
    }
    ~Data() {
        pcre2_match_data_free(match);
        pcre2_match_context_free(context);
    }
};

NameExpression::Scratch::Scratch() = default;
NameExpression::Scratch::~Scratch() = default;

NameExpression::Result NameExpression::Find(std::string_view name, Scratch& scratch) const {
    // Most names lack what the expression needs: told without the matcher.
    const std::string& required = compiled_->required;
    if (!required.empty()) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
        bool holds =
            (compiled_->caseless
                 ? FindTextFolded(bytes, name.size(), required.data(), required.size())
                 : FindText(bytes, name.size(), required.data(), required.size())) != nullptr;
        if (!holds) {
            return Result::NoMatch;
        }
    }
    if (!scratch.data_) {
        scratch.data_ = std::make_unique<Scratch::Data>();
    }
    const Scratch::Data& data = *scratch.data_;
    if (data.match == nullptr || data.context == nullptr) {
        return Result::Incomplete;
    }
    int found = pcre2_match(compiled_->code, reinterpret_cast<PCRE2_SPTR>(name.data()), name.size(),
                            0, 0, data.match, data.context);
    return found >= 0                     ? Result::Match
           : found == PCRE2_ERROR_NOMATCH ? Result::NoMatch
                                          : Result::Incomplete;
}

ContainerSignatures::Parsed ContainerSignatures::Add(std::string_view line, std::uint32_t level) {
    std::vector<std::string_view> fields;
    for (std::size_t start = 0;;) {
        std::size_t colon = line.find(':', start);
        fields.push_back(line.substr(start, colon - start));
        if (colon == std::string_view::npos || fields.size() > 12) {
            break;
        }
        start = colon + 1;
    }
    if (fields.size() < 10 || fields.size() > 12 || fields[0].empty() ||
        std::any_of(fields[0].begin(), fields[0].end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
        return Parsed::Malformed;
    }
    ContainerSignature signature;
    switch (LookUpType(fields[1], signature.container)) {
    case TypeLookup::Unknown:
        return Parsed::UnknownType;
    case TypeLookup::Any:
    case TypeLookup::Kind:
        break;
    }
    if (fields[6] == "0" || fields[6] == "1") {
        signature.encrypted = fields[6][0] - '0';
    } else if (fields[6] != "*") {
        return Parsed::Malformed;
    }
    if (!ParseRange(fields[2], signature.containerSize) ||
        !ParseRange(fields[4], signature.packedSize) || !ParseRange(fields[5], signature.size) ||
        !ParseRange(fields[7], signature.position)) {
        return Parsed::Malformed;
    }
    if (fields[3] != "*") {
        signature.expression = NameExpression::Compile(fields[3]);
        if (!signature.expression) {
            return Parsed::Malformed;
        }
    }
    bool malformed = false;
    if (!LevelsAdmit(fields, 10, level, malformed)) {
        return malformed ? Parsed::Malformed : Parsed::OtherLevel;
    }
    signature.name = fields[0];
    signatures_.push_back(std::move(signature));
    return Parsed::Added;
}

const char* ContainerSignatures::Walk::Match(const MemberInfo& entry, bool& incomplete) {
    const KindRule* rule = RuleOf(entry.container);
    if (rule == nullptr || (entry.entry == EntryKind::Folder && !rule->folders) ||
        (entry.entry == EntryKind::Link && !rule->links) || entry.entry == EntryKind::Other) {
        return nullptr;
    }
    ++files_;
    std::uint64_t position = 0;
    switch (rule->counting) {
    case Counting::FromOne:
        position = entry.index;
        break;
    case Counting::FromZero:
        position = entry.index == 0 ? 0 : entry.index - 1;
        break;
    case Counting::FilesFromOne:
        position = files_;
        break;
    case Counting::FilesFromZero:
        position = files_ - 1;
        break;
    case Counting::None:
        break;
    }
    std::uint64_t containerSize = containerSize_;
    if (behindData_ && entry.container == ContainerKind::Zip) {
        position = 0;
        if (entry.offset != MemberInfo::Unknown && entry.offset <= containerSize) {
            containerSize -= entry.offset;
        }
    }
    const std::uint64_t packed = rule->packed == Packed::Zero   ? 0
                                 : rule->packed == Packed::Size ? entry.size
                                                                : entry.packedSize;
    std::optional<std::string> name;
    for (const ContainerSignature& signature : signatures_.signatures_) {
        if ((signature.container && *signature.container != entry.container) ||
            !signature.containerSize.Admits(containerSize) ||
            (signature.encrypted >= 0 && signature.encrypted != (entry.encrypted ? 1 : 0)) ||
            !signature.position.Admits(position) || !signature.size.Admits(entry.size) ||
            !signature.packedSize.Admits(packed)) {
            continue;
        }
        if (signature.expression) {
            if (!name) {
                name = entry.storedName.empty() ? Utf8(entry.name) : std::string(entry.storedName);
            }
            NameExpression::Result found = signature.expression->Find(*name, scratch_);
            if (found == NameExpression::Result::Incomplete) {
                incomplete = true;
            }
            if (found != NameExpression::Result::Match) {
                continue;
            }
        }
        return signature.name.c_str();
    }
    return nullptr;
}

} // namespace Quorin
