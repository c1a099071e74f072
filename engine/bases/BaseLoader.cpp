#include "bases/BaseLoader.h"

#include "Handles.h"
#include "Log.h"
#include "bases/PackedDatabase.h"
#include "formats/FileType.h"
#include "match/ByteCompare.h"
#include "match/ByteRange.h"
#include "match/RegexSubSignature.h"
#include "match/TextNumbers.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cwctype>
#include <map>
#include <stdexcept>
#include <vector>

namespace Quorin {

namespace {

constexpr DWORD ReadChunk = 1u << 20;
// Longer lines are skipped and counted unread: no signature needs them, and parsing
// one would cost memory many times its length.
constexpr std::size_t MaxLineLength = 256u << 10;

// The fields of a line, without allocating: a line has at most MaxFields (a logical
// signature's 64 sub-signatures and its three fields lead); more make it unreadable.
class Fields {
public:
    static constexpr std::size_t MaxFields = 72;
    Fields(std::string_view line, char separator) {
        while (true) {
            std::size_t at = line.find(separator);
            if (count_ == MaxFields) {
                overflow_ = true;
                return;
            }
            items_[count_++] = line.substr(0, at);
            if (at == std::string_view::npos) {
                return;
            }
            line.remove_prefix(at + 1);
        }
    }
    // An overlong list of fields reads as none, so that every check of it fails.
    std::size_t size() const { return overflow_ ? 0 : count_; }
    std::string_view operator[](std::size_t i) const { return items_[i]; }

private:
    std::array<std::string_view, MaxFields> items_;
    std::size_t count_ = 0;
    bool overflow_ = false;
};

// A digest of 16, 20 or 32 bytes.
struct Digest {
    std::array<std::uint8_t, 32> bytes{};
    std::size_t size = 0;
    const std::uint8_t* data() const { return bytes.data(); }
};

// Optional functionality-level fields from `first` on: numbers, at most two (the lowest
// and the highest level), whose range admits this engine's level.
bool LevelsAdmit(const Fields& fields, std::size_t first) {
    if (fields.size() > first + 2) {
        return false;
    }
    std::uint64_t levels[2] = {0, UINT64_MAX};
    for (std::size_t i = first; i < fields.size(); ++i) {
        if (!ParseDecimal(fields[i], levels[i - first])) {
            return false;
        }
    }
    return levels[0] <= EngineLevel && levels[1] >= EngineLevel;
}

bool ValidName(std::string_view name) {
    return !name.empty() && std::none_of(name.begin(), name.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20;
    });
}

// A digest of 16, 20 or 32 bytes in hex.
bool ParseDigest(std::string_view text, Digest& digest) {
    if (text.size() != 32 && text.size() != 40 && text.size() != 64) {
        return false;
    }
    digest.size = text.size() / 2;
    return ParseHexBytes(text, digest.bytes.data(), digest.size);
}

bool ParseSize(std::string_view text, std::uint64_t& size) {
    if (text == "*") {
        size = AnySize;
        return true;
    }
    return ParseDecimal(text, size) && size != AnySize;
}

std::string Trimmed(std::string_view line) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) {
        line.remove_suffix(1);
    }
    return std::string(line);
}

// A whole-object hash: MD5, SHA-1 or SHA-256 by the digest's length, in .hdb and .hsb alike.
void AddHashLine(std::string_view line, Bases& bases) {
    Fields fields(line, ':');
    std::uint64_t size = 0;
    Digest digest;
    if (fields.size() < 3 || !ParseSize(fields[1], size) || !ValidName(fields[2]) ||
        !LevelsAdmit(fields, 3) || !ParseDigest(fields[0], digest)) {
        bases.CountSkipped();
        return;
    }
    auto add = [&](auto array, auto addTo) {
        std::copy_n(digest.bytes.begin(), array.size(), array.begin());
        (bases.*addTo)(size, array, fields[2]);
    };
    if (digest.size == 16) {
        add(Md5Digest{}, &Bases::AddMd5);
    } else if (digest.size == 20) {
        add(Sha1Digest{}, &Bases::AddSha1);
    } else {
        add(Sha256Digest{}, &Bases::AddSha256);
    }
}

void AddSectionLine(std::string_view line, Bases& bases) {
    Fields fields(line, ':');
    std::uint64_t size = 0;
    Digest digest;
    if (fields.size() < 3 || !ParseSize(fields[0], size) || !ParseDigest(fields[1], digest) ||
        !ValidName(fields[2]) || !LevelsAdmit(fields, 3) ||
        !bases.AddSection(size, digest.data(), digest.size, fields[2])) {
        bases.CountSkipped();
    }
}

void AddAllowLine(std::string_view line, bool md5, Bases& bases) {
    Fields fields(line, ':');
    std::uint64_t size = 0;
    Digest digest;
    if (fields.size() < 3 || !ParseSize(fields[1], size) || !ValidName(fields[2]) ||
        !LevelsAdmit(fields, 3) || !ParseDigest(fields[0], digest) || (digest.size == 16) != md5 ||
        !bases.AddAllowed(size, digest.data(), digest.size)) {
        bases.CountSkipped();
    }
}

std::optional<BodyEntry> MakeBody(std::string_view name, bool peOnly, std::string_view offsetText,
                                  std::string_view hex) {
    auto offset = SignatureOffset::Parse(offsetText);
    auto gaps = ByteRangesAsGaps(hex);
    if (!offset || (offset->NeedsPe() && !peOnly) || !gaps) {
        return std::nullopt;
    }
    auto signature = BodySignature::Parse(*gaps, *offset);
    if (!signature) {
        return std::nullopt;
    }
    BodyEntry entry;
    entry.name = name;
    entry.signature = std::move(*signature);
    entry.peOnly = peOnly;
    return entry;
}

// A body signature's target: 0 (any), 1 (PE) or another file type this engine tells.
std::optional<std::uint8_t> ParseTarget(std::string_view text) {
    std::uint64_t target = 0;
    if (!ParseDecimal(text, target) || target > MaxTarget ||
        !IsKnownTarget(static_cast<unsigned>(target))) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(target);
}

void AddBodyLine(std::string_view line, Bases& bases) {
    Fields fields(line, ':');
    const auto target = fields.size() >= 4 ? ParseTarget(fields[1]) : std::nullopt;
    if (!target || !ValidName(fields[0]) || !LevelsAdmit(fields, 4)) {
        bases.CountSkipped();
        return;
    }
    auto entry = MakeBody(fields[0], *target == 1, fields[2], fields[3]);
    if (!entry) {
        bases.CountSkipped();
        return;
    }
    entry->target = *target;
    bases.AddBody(std::move(*entry));
}

// A hex pattern cut into its units: single bytes (value known when fully fixed), gaps,
// and groups of alternatives.
struct PatternUnit {
    std::string text;
    int fixed = -1; // the byte of a fully fixed pair
};

std::optional<std::vector<PatternUnit>> PatternUnits(std::string_view hex) {
    std::vector<PatternUnit> units;
    std::size_t i = 0;
    while (i < hex.size()) {
        char c = hex[i];
        std::size_t end = i + 1;
        if (c == '{' || c == '(' || c == '!') {
            end = hex.find(c == '{' ? '}' : ')', i);
            if (end == std::string_view::npos) {
                return std::nullopt;
            }
            ++end;
        } else if (c != '*') {
            if (i + 1 >= hex.size()) {
                return std::nullopt;
            }
            end = i + 2;
        }
        PatternUnit unit{std::string(hex.substr(i, end - i))};
        if (unit.text.size() == 2 && unit.text.find('?') == std::string::npos) {
            std::uint8_t value = 0;
            unit.fixed = ParseHexBytes(unit.text, &value, 1) ? value : -1;
        }
        units.push_back(std::move(unit));
        i = end;
    }
    return units;
}

std::string HexByte(int value) {
    static const char digits[] = "0123456789abcdef";
    return std::string{digits[(value >> 4) & 15], digits[value & 15]};
}

// A unit as a wide pattern: every byte (`??` too) followed by a zero byte. Gaps keep
// their sizes in bytes, as the public databases' wide signatures are written.
std::string Widened(const PatternUnit& unit) {
    const std::string& t = unit.text;
    if (t == "*" || t.front() == '{') {
        return t;
    }
    if (t.front() == '(' || t.front() == '!') {
        std::string out;
        for (std::size_t k = 0; k < t.size(); ++k) {
            bool pair = k + 1 < t.size() && (HexDigit(t[k]) >= 0 || t[k] == '?');
            out += t[k];
            if (pair) {
                out += t[++k];
                out += "00";
            }
        }
        return out;
    }
    return t + "00";
}

// A sub-signature's hex pattern rewritten for its modifiers: wide (every byte followed by
// a zero byte) and nocase (letters in either case). Letters in either case are groups of
// alternatives, which no anchor can use; so a window of up to four fixed bytes is kept
// fixed, once for each way of writing its letters, and each way is a pattern of its own.
std::optional<std::vector<std::string>> ApplyModifiers(std::string_view hex, bool nocase,
                                                       bool wide) {
    auto units = PatternUnits(hex);
    if (!units) {
        return std::nullopt;
    }
    auto isLetter = [](int value) { return value >= 0 && std::isalpha(value); };
    std::size_t windowStart = 0;
    std::size_t windowLength = 0;
    int windowLetters = 0;
    if (nocase) {
        for (std::size_t i = 0; i < units->size(); ++i) {
            std::size_t length = 0;
            int letters = 0;
            while (length < 4 && i + length < units->size() && (*units)[i + length].fixed >= 0) {
                letters += isLetter((*units)[i + length].fixed) ? 1 : 0;
                ++length;
            }
            if (length > windowLength || (length == windowLength && letters < windowLetters)) {
                windowStart = i;
                windowLength = length;
                windowLetters = letters;
            }
        }
    }
    std::vector<std::string> patterns;
    for (int variant = 0; variant < (1 << windowLetters); ++variant) {
        std::string out;
        int letter = 0;
        for (std::size_t i = 0; i < units->size(); ++i) {
            PatternUnit unit = (*units)[i];
            if (nocase && isLetter(unit.fixed)) {
                int lower = std::tolower(unit.fixed);
                int upper = std::toupper(unit.fixed);
                if (i >= windowStart && i < windowStart + windowLength) {
                    unit.text = HexByte((variant >> letter++) & 1 ? upper : lower);
                } else {
                    std::string z = wide ? "00" : "";
                    out += "(" + HexByte(lower) + z + "|" + HexByte(upper) + z + ")";
                    continue;
                }
            }
            out += wide ? Widened(unit) : unit.text;
        }
        patterns.push_back(std::move(out));
    }
    return patterns;
}

// One sub-signature: [Offset:]Hex[::modifiers]. Wide-and-ASCII gives two entries.
std::optional<std::vector<BodyEntry>> ParseSubSignature(std::string_view text, bool peOnly) {
    bool nocase = false, wide = false, ascii = false, fullword = false;
    std::size_t modifiers = text.find("::");
    if (modifiers != std::string_view::npos) {
        for (char m : text.substr(modifiers + 2)) {
            switch (m) {
            case 'i':
                nocase = true;
                break;
            case 'w':
                wide = true;
                break;
            case 'a':
                ascii = true;
                break;
            case 'f':
                fullword = true;
                break;
            default:
                return std::nullopt;
            }
        }
        text = text.substr(0, modifiers);
    }
    std::string_view offset = "*";
    std::size_t colon = text.rfind(':');
    if (colon != std::string_view::npos) {
        offset = text.substr(0, colon);
        text = text.substr(colon + 1);
    }
    // Regular expressions, byte comparisons, macros and icons: not read by this engine.
    if (text.find_first_of("/#$") != std::string_view::npos) {
        return std::nullopt;
    }
    const auto gaps = ByteRangesAsGaps(text);
    if (!gaps) {
        return std::nullopt;
    }
    text = *gaps;
    std::vector<BodyEntry> parts;
    for (bool asWide : {false, true}) {
        if (asWide ? !wide : (wide && !ascii)) {
            continue;
        }
        auto patterns = ApplyModifiers(text, nocase, asWide);
        if (!patterns) {
            return std::nullopt;
        }
        for (const std::string& hex : *patterns) {
            auto entry = MakeBody("", peOnly, offset, hex);
            if (!entry) {
                return std::nullopt;
            }
            entry->fullword = fullword;
            parts.push_back(std::move(*entry));
        }
    }
    return parts;
}

void AddLogicalLine(std::string_view line, Bases& bases) {
    Fields fields(line, ';');
    auto target = fields.size() >= 4 ? TargetDescription::Parse(fields[1]) : std::nullopt;
    std::size_t subs = fields.size() - 3;
    // Regular-expression sub-signatures first: the sub-signatures their triggers name
    // take part through them.
    LogicalSignature logical;
    std::uint64_t regexMask = 0;
    std::uint64_t triggerMask = 0;
    for (std::size_t i = 0; target && subs <= 64 && i < subs; ++i) {
        if (!RegexSubSignature::IsRegex(fields[3 + i])) {
            continue;
        }
        auto regex = RegexSubSignature::Parse(fields[3 + i], subs, target->peOnly);
        if (!regex || (regex->TriggerUses() & (regexMask | (std::uint64_t{1} << i))) != 0) {
            bases.CountSkipped();
            return;
        }
        regexMask |= std::uint64_t{1} << i;
        triggerMask |= regex->TriggerUses();
        logical.regexes.emplace_back(static_cast<std::uint32_t>(i), std::move(regex));
    }
    // Byte comparisons: the sub-signature each one reads after takes part through it.
    std::vector<std::pair<std::uint32_t, ByteCompare>> compares;
    std::uint64_t compareMask = 0;
    for (std::size_t i = 0; target && subs <= 64 && i < subs; ++i) {
        if ((regexMask >> i) & 1u || !ByteCompare::IsByteCompare(fields[3 + i])) {
            continue;
        }
        auto compare = ByteCompare::Parse(fields[3 + i]);
        if (!compare) {
            bases.CountSkipped();
            return;
        }
        compareMask |= std::uint64_t{1} << i;
        if (compare->Reference() < subs && compare->Reference() != i) {
            triggerMask |= std::uint64_t{1} << compare->Reference();
        }
        compares.emplace_back(static_cast<std::uint32_t>(i), std::move(*compare));
    }
    const std::uint64_t all = subs >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << subs) - 1;
    const std::uint64_t special = regexMask | compareMask;
    auto expression =
        target ? LogicalExpression::Parse(fields[2], subs, all & ~(triggerMask & ~special))
               : std::nullopt;
    if (!expression || !ValidName(fields[0]) || !target->engine.Contains(EngineLevel)) {
        bases.CountSkipped();
        return;
    }
    std::vector<BodyEntry> parts;
    for (std::size_t i = 0; i < subs; ++i) {
        if ((special >> i) & 1u) {
            continue;
        }
        auto sub = ParseSubSignature(fields[3 + i], target->peOnly);
        if (!sub) {
            bases.CountSkipped();
            return;
        }
        for (BodyEntry& part : *sub) {
            part.subSignature = static_cast<std::uint32_t>(i);
            part.target = target->target;
            parts.push_back(std::move(part));
        }
    }
    for (auto& [index, compare] : compares) {
        // A comparison after a regular expression, another comparison or itself never holds.
        std::vector<BodySignature> reference;
        for (const BodyEntry& part : parts) {
            if (part.subSignature == compare.Reference()) {
                reference.push_back(part.signature);
            }
        }
        compare.SetReference(std::move(reference));
        logical.byteCompares.emplace_back(index,
                                          std::make_shared<const ByteCompare>(std::move(compare)));
    }
    logical.name = fields[0];
    logical.target = *target;
    logical.expression = std::move(*expression);
    logical.subSignatures = static_cast<std::uint32_t>(subs);
    bases.AddLogical(std::move(logical), std::move(parts));
}

// `Name`, `Name:digest` (the digest of the signature's line, not compared: the name is
// ignored) or the older three fields `Database:Line:Name`; more fields are malformed.
void AddIgnoreLine(std::string_view line, Bases& bases) {
    Fields fields(line, ':');
    if (fields.size() == 0 || fields.size() > 3) {
        bases.CountSkipped();
        return;
    }
    bases.Ignore(Trimmed(fields[fields.size() == 3 ? 2 : 0]));
}

// Splits text that arrives in pieces into lines (LF or CR LF), passing over empty lines,
// comments and lines too long to be signatures (counted).
class LineReader {
public:
    LineReader(BaseKind kind, Bases& bases) : kind_(kind), bases_(bases) {}

    void Feed(const char* data, std::size_t size) {
        std::string_view rest(data, size);
        while (!rest.empty()) {
            std::size_t end = rest.find('\n');
            std::string_view piece = rest.substr(0, end);
            rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
            if (overlong_ || carry_.size() + piece.size() > MaxLineLength) {
                overlong_ = true;
                carry_.clear();
            } else if (end == std::string_view::npos || !carry_.empty()) {
                carry_.append(piece);
            }
            if (end == std::string_view::npos) {
                return;
            }
            if (overlong_) {
                bases_.CountSkipped();
                overlong_ = false;
            } else {
                Line(carry_.empty() ? piece : std::string_view(carry_));
            }
            carry_.clear();
        }
    }
    // The last line, when the text does not end with a line feed.
    void Finish() {
        if (overlong_) {
            bases_.CountSkipped();
        } else if (!carry_.empty()) {
            Line(carry_);
        }
        carry_.clear();
        overlong_ = false;
    }

private:
    void Line(std::string_view line) {
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (!line.empty() && line.front() != '#') {
            AddBaseLine(kind_, line, bases_);
        }
    }

    BaseKind kind_;
    Bases& bases_;
    std::string carry_;
    bool overlong_ = false;
};

void LoadPlainFile(const std::wstring& path, BaseKind kind, Bases& bases) {
    Tavrix::unique_hfile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) {
        return;
    }
    LineReader reader(kind, bases);
    std::vector<char> buffer(ReadChunk);
    DWORD read = 0;
    while (::ReadFile(file.get(), buffer.data(), ReadChunk, &read, nullptr) && read > 0) {
        reader.Feed(buffer.data(), read);
    }
    reader.Finish();
}

std::string Narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) {
        out += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return out;
}

void LoadPackedFile(const std::wstring& path, const std::wstring& name, Bases& bases) {
    std::unique_ptr<LineReader> member;
    TarReader::Visitor visitor{[&](std::string_view memberName, std::uint64_t) {
                                   std::string_view base =
                                       memberName.substr(memberName.find_last_of('/') + 1);
                                   BaseKind kind = KindOfBase(base);
                                   if (kind == BaseKind::None || kind == BaseKind::Packed) {
                                       bases.CountSkippedMember();
                                       member.reset();
                                   } else {
                                       member = std::make_unique<LineReader>(kind, bases);
                                   }
                               },
                               [&](const std::uint8_t* data, std::size_t size) {
                                   if (member) {
                                       member->Feed(reinterpret_cast<const char*>(data), size);
                                   }
                               },
                               [&]() {
                                   if (member) {
                                       member->Finish();
                                       member.reset();
                                   }
                               }};
    PackedHeader header;
    switch (ReadPackedDatabase(path, visitor, header)) {
    case PackedResult::Refused:
        bases.CountRefused();
        Tavrix::LogWarn(L"Packed database refused (unreadable, bad header or MD5 mismatch): " +
                        name);
        return;
    case PackedResult::Damaged:
        Tavrix::LogWarn(L"Packed database damaged, read in part: " + name);
        break;
    case PackedResult::Loaded:
        break;
    }
    bases.AddDatabase(DatabaseInfo{Narrow(name), header.version});
}

} // namespace

BaseKind KindOfBase(std::string_view name) {
    std::size_t dot = name.find_last_of('.');
    if (dot == std::string_view::npos) {
        return BaseKind::None;
    }
    std::string extension(name.substr(dot + 1));
    std::transform(extension.begin(), extension.end(), extension.begin(), [](char c) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    });
    static const std::map<std::string, BaseKind> kinds = {
        {"hdb", BaseKind::Md5},       {"hsb", BaseKind::Sha256},    {"mdb", BaseKind::Section},
        {"msb", BaseKind::Section},   {"ndb", BaseKind::Body},      {"ldb", BaseKind::Logical},
        {"fp", BaseKind::AllowMd5},   {"sfp", BaseKind::AllowSha},  {"ign2", BaseKind::Ignore},
        {"qcure", BaseKind::Curable}, {"cvd", BaseKind::Packed},    {"cld", BaseKind::Packed},
        {"ftm", BaseKind::TypeMagic}, {"cdb", BaseKind::Container},
    };
    auto found = kinds.find(extension);
    return found == kinds.end() ? BaseKind::None : found->second;
}

void AddBaseLine(BaseKind kind, std::string_view line, Bases& bases) {
    switch (kind) {
    case BaseKind::Md5:
    case BaseKind::Sha256:
        AddHashLine(line, bases);
        break;
    case BaseKind::Section:
        AddSectionLine(line, bases);
        break;
    case BaseKind::Body:
        AddBodyLine(line, bases);
        break;
    case BaseKind::Logical:
        AddLogicalLine(line, bases);
        break;
    case BaseKind::AllowMd5:
    case BaseKind::AllowSha:
        AddAllowLine(line, kind == BaseKind::AllowMd5, bases);
        break;
    case BaseKind::Ignore:
        AddIgnoreLine(line, bases);
        break;
    case BaseKind::Curable:
        bases.MarkCurable(Trimmed(line));
        break;
    case BaseKind::TypeMagic:
        if (!bases.AddTypeMagic(line)) {
            bases.CountSkipped();
        }
        break;
    case BaseKind::Container:
        bases.AddContainerLine(line);
        break;
    case BaseKind::Packed:
    case BaseKind::None:
        break;
    }
}

std::shared_ptr<const Bases> LoadBases(const std::wstring& folder) {
    std::wstring prefix = folder;
    if (!prefix.empty() && prefix.back() != L'\\' && prefix.back() != L'/') {
        prefix += L'\\';
    }
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    Tavrix::unique_hfind find(::FindFirstFileW((prefix + L"*").c_str(), &data));
    if (!find) {
        throw std::runtime_error("bases folder cannot be listed");
    }
    do {
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            names.emplace_back(data.cFileName);
        }
    } while (::FindNextFileW(find.get(), &data));
    std::sort(names.begin(), names.end());

    // Of packed databases with the same name before the extension (a .cvd and the .cld
    // an update made of it), only the one with the newest header version is read.
    auto stemOf = [](const std::wstring& name) {
        std::wstring stem = name.substr(0, name.find_last_of(L'.'));
        std::transform(stem.begin(), stem.end(), stem.begin(),
                       [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
        return stem;
    };
    std::map<std::wstring, std::pair<std::uint32_t, std::wstring>> newest;
    for (const std::wstring& name : names) {
        if (KindOfBase(Narrow(name)) == BaseKind::Packed) {
            auto header = ReadPackedHeader(prefix + name);
            std::uint32_t version = header ? header->version : 0;
            auto [at, added] = newest.emplace(stemOf(name), std::make_pair(version, name));
            if (!added && version > at->second.first) {
                at->second = {version, name};
            }
        }
    }
    auto superseded = [&](const std::wstring& name) { return newest[stemOf(name)].second != name; };

    auto bases = std::make_shared<Bases>();
    for (const std::wstring& name : names) {
        BaseKind kind = KindOfBase(Narrow(name));
        if (kind == BaseKind::Packed && superseded(name)) {
            Tavrix::LogDebug(L"Packed database superseded by a newer one: " + name);
        } else if (kind == BaseKind::Packed) {
            LoadPackedFile(prefix + name, name, *bases);
        } else if (kind != BaseKind::None) {
            LoadPlainFile(prefix + name, kind, *bases);
        }
    }
    bases->Finish();
    return bases;
}

} // namespace Quorin
