/*
 * Turns a folder of signature lists into one Bases object. LoadBases picks the kind of each file
 * by its extension, cuts the text into lines and hands each line to the parser for that kind. A
 * line that does not parse is counted as skipped and the load goes on, while a folder that cannot
 * be listed throws. Fields are views into the file's text, so names are copied into strings before
 * the text goes away.
 */
#include "BaseLoader.h"

#include "Handles.h"

#include <windows.h>

#include <algorithm>
#include <charconv>
#include <cwctype>
#include <stdexcept>
#include <vector>

namespace Quorin {

namespace {

// Bases files larger than this are not signature lists.
constexpr DWORD MaxBaseFileSize = 256u << 20;
// Longer lines are skipped and counted unread: no signature needs them, and parsing
// one would cost memory many times its length.
constexpr std::size_t MaxLineLength = 256u << 10;

// Empty fields are kept: "a::b" gives "a", "" and "b", and an empty line gives one empty field.
// The views are valid only as long as the text behind line.
std::vector<std::string_view> SplitFields(std::string_view line) {
    std::vector<std::string_view> fields;
    while (true) {
        std::size_t colon = line.find(':');
        fields.push_back(line.substr(0, colon));
        if (colon == std::string_view::npos) {
            return fields;
        }
        line.remove_prefix(colon + 1);
    }
}

// Checks the form only and converts nothing. Ten digits are enough for the largest 32-bit value,
// 4294967295.
bool IsNumber(std::string_view text) {
    return !text.empty() && text.size() <= 10 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Optional functionality-level fields after the name.
bool LevelsValid(const std::vector<std::string_view>& fields, std::size_t first) {
    // At most two level fields may follow, and none is fine. A hash line, with first at 3, can
    // thus have three to five fields.
    if (fields.size() > first + 2) {
        return false;
    }
    for (std::size_t i = first; i < fields.size(); ++i) {
        if (!IsNumber(fields[i])) {
            return false;
        }
    }
    return true;
}

// The cast matters where char is signed: bytes of 0x80 and above, as in UTF-8 names, would be
// negative and pass for control characters.
bool ValidName(std::string_view name) {
    return !name.empty() && std::none_of(name.begin(), name.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20;
    });
}

// Needs exactly two hex digits per byte, so 32 characters for N = 16. After a failure the digest
// may be partly filled, and the callers drop it.
template <std::size_t N>
bool ParseDigest(std::string_view text, std::array<std::uint8_t, N>& digest) {
    if (text.size() != N * 2) {
        return false;
    }
    for (std::size_t i = 0; i < N; ++i) {
        auto [end, error] =
            std::from_chars(text.data() + 2 * i, text.data() + 2 * i + 2, digest[i], 16);
        // Comparing end catches a pair such as "4g", where from_chars stops after one digit
        // without reporting an error.
        if (error != std::errc() || end != text.data() + 2 * i + 2) {
            return false;
        }
    }
    return true;
}

bool ParseSize(std::string_view text, std::uint64_t& size) {
    if (text == "*") {
        size = AnySize;
        return true;
    }
    // Nineteen digits always fit in 64 bits, so no accepted length can overflow.
    if (text.empty() || text.size() > 19 || text.front() == '+' || text.front() == '-') {
        return false;
    }
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
    // A written number equal to AnySize is refused, as it would otherwise act like "*".
    return error == std::errc() && end == text.data() + text.size() && size != AnySize;
}

std::string Trimmed(std::string_view line) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) {
        line.remove_suffix(1);
    }
    return std::string(line);
}

// A file that cannot be opened or read, or is over the limit, gives an empty string, which
// ForEachLine treats as no lines. The limit also keeps the size within the DWORD that ReadFile
// takes.
std::string ReadFileBytes(const std::wstring& path) {
    Tavrix::unique_hfile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    LARGE_INTEGER size{};
    if (!file || !::GetFileSizeEx(file.get(), &size) || size.QuadPart > MaxBaseFileSize) {
        return {};
    }
    std::string bytes(static_cast<std::size_t>(size.QuadPart), '\0');
    DWORD read = 0;
    if (!bytes.empty() &&
        !::ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr)) {
        return {};
    }
    // Cuts the buffer to what was really read, so no zero bytes are left at its end to be parsed.
    bytes.resize(read);
    return bytes;
}

// A last line without a line break is still delivered. The views passed to onLine point into text.
template <typename OnLine, typename OnTooLong>
void ForEachLine(const std::string& text, OnLine&& onLine, OnTooLong&& onTooLong) {
    std::string_view rest(text);
    while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        // Removed before the tests below, so a blank line ending in CR LF counts as empty.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        // Length is tested first, so an overlong line is reported even when it starts with '#'.
        if (line.size() > MaxLineLength) {
            onTooLong();
        } else if (!line.empty() && line.front() != '#') {
            onLine(line);
        }
    }
}

enum class FileKind { None, Md5, Sha256, Body, Curable };

// Only the part after the last dot decides, in any case: "a.old.HDB" is Md5, "a.hdb.bak" is None.
FileKind KindOf(const std::wstring& name) {
    std::size_t dot = name.find_last_of(L'.');
    if (dot == std::wstring::npos) {
        return FileKind::None;
    }
    std::wstring extension = name.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    if (extension == L"hdb") {
        return FileKind::Md5;
    }
    if (extension == L"hsb") {
        return FileKind::Sha256;
    }
    if (extension == L"ndb") {
        return FileKind::Body;
    }
    return extension == L"qcure" ? FileKind::Curable : FileKind::None;
}

} // namespace

// Expects digest:size:name and optional levels. Each failure counts the line once and adds
// nothing.
void AddHashLine(std::string_view line, bool sha256, Bases& bases) {
    std::vector<std::string_view> fields = SplitFields(line);
    std::uint64_t size = 0;
    if (fields.size() < 3 || !ParseSize(fields[1], size) || !ValidName(fields[2]) ||
        !LevelsValid(fields, 3)) {
        bases.CountSkipped();
        return;
    }
    if (sha256) {
        Sha256Digest digest;
        if (!ParseDigest(fields[0], digest)) {
            bases.CountSkipped();
            return;
        }
        bases.AddSha256(size, digest, std::string(fields[2]));
    } else {
        Md5Digest digest;
        if (!ParseDigest(fields[0], digest)) {
            bases.CountSkipped();
            return;
        }
        bases.AddMd5(size, digest, std::string(fields[2]));
    }
}

// Expects name:target:offset:signature and optional levels.
void AddBodyLine(std::string_view line, Bases& bases) {
    std::vector<std::string_view> fields = SplitFields(line);
    // Only target 0 (any object) is supported.
    if (fields.size() < 4 || !ValidName(fields[0]) || fields[1] != "0" || !LevelsValid(fields, 4)) {
        bases.CountSkipped();
        return;
    }
    auto offset = SignatureOffset::Parse(fields[2]);
    // A bad offset leaves signature empty too, so the one test below covers both failures.
    auto signature = offset ? BodySignature::Parse(fields[3], *offset) : std::nullopt;
    if (!signature) {
        bases.CountSkipped();
        return;
    }
    bases.AddBody(std::string(fields[0]), std::move(*signature));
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
    // The order of a listing depends on the file system; sorting makes the load order the same
    // everywhere.
    std::sort(names.begin(), names.end());

    auto bases = std::make_shared<Bases>();
    for (const std::wstring& name : names) {
        FileKind kind = KindOf(name);
        if (kind == FileKind::None) {
            continue;
        }
        std::string text = ReadFileBytes(prefix + name);
        ForEachLine(
            text,
            [&](std::string_view line) {
                switch (kind) {
                case FileKind::Md5:
                    AddHashLine(line, false, *bases);
                    break;
                case FileKind::Sha256:
                    AddHashLine(line, true, *bases);
                    break;
                case FileKind::Body:
                    AddBodyLine(line, *bases);
                    break;
                case FileKind::Curable:
                    // The whole line is the name here, colons included, so it is not split; only
                    // blanks at its end are dropped.
                    bases->MarkCurable(Trimmed(line));
                    break;
                case FileKind::None:
                    break;
                }
            },
            [&] { bases->CountSkipped(); });
    }
    // Called once, after the last line of the last file. The result is returned as const, so
    // callers cannot add to it.
    bases->Finish();
    return bases;
}

} // namespace Quorin
