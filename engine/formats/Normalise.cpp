#include "formats/Normalise.h"

#include "formats/FileType.h"
#include "formats/ScriptDecoder.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

namespace Quorin {

namespace {

bool IsSpace(std::uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::uint8_t Lower(std::uint8_t c) {
    return c >= 'A' && c <= 'Z' ? c + 32 : c;
}

void AppendCharacter(std::string& out, std::uint32_t code) {
    if (code < 0x100) {
        out += static_cast<char>(Lower(static_cast<std::uint8_t>(code)));
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Appends characters, turning each run of white space into one blank.
class Collapser {
public:
    explicit Collapser(std::string& out) : out_(out) {}
    void Space() { pendingSpace_ = true; }
    void DropSpace() { pendingSpace_ = false; }
    void Byte(std::uint8_t c) {
        if (IsSpace(c)) {
            pendingSpace_ = true;
            return;
        }
        Flush();
        out_ += static_cast<char>(c);
    }
    void Character(std::uint32_t code) {
        Flush();
        AppendCharacter(out_, code);
    }
    void Flush() {
        if (pendingSpace_) {
            out_ += ' ';
            pendingSpace_ = false;
        }
    }

private:
    std::string& out_;
    bool pendingSpace_ = false;
};

// A character reference at data[i] ('&'): its code and length, or length 0.
std::pair<std::uint32_t, std::size_t> CharacterReference(const std::uint8_t* data, std::size_t size,
                                                         std::size_t i) {
    constexpr std::size_t MaxLength = 12;
    const std::size_t end = std::min(size, i + MaxLength);
    std::size_t semicolon = i + 1;
    while (semicolon < end && data[semicolon] != ';') {
        ++semicolon;
    }
    if (semicolon >= end) {
        return {0, 0};
    }
    std::string_view name(reinterpret_cast<const char*>(data + i + 1), semicolon - i - 1);
    const std::size_t length = semicolon - i + 1;
    if (name.size() >= 2 && name[0] == '#') {
        const bool hex = name[1] == 'x' || name[1] == 'X';
        std::uint32_t code = 0;
        std::string_view digits = name.substr(hex ? 2 : 1);
        if (digits.empty()) {
            return {0, 0};
        }
        for (char c : digits) {
            int value = c >= '0' && c <= '9'          ? c - '0'
                        : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                      : -1;
            if (value < 0 || code > 0x10FFFF) {
                return {0, 0};
            }
            code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(value);
        }
        return code <= 0x10FFFF ? std::make_pair(code, length) : std::make_pair(0u, std::size_t{0});
    }
    static constexpr std::pair<std::string_view, std::uint32_t> names[] = {
        {"amp", '&'},     {"lt", '<'},      {"gt", '>'},     {"quot", '"'},    {"apos", '\''},
        {"nbsp", 0xA0},   {"copy", 0xA9},   {"reg", 0xAE},   {"laquo", 0xAB},  {"raquo", 0xBB},
        {"agrave", 0xE0}, {"aacute", 0xE1}, {"acirc", 0xE2}, {"auml", 0xE4},   {"ccedil", 0xE7},
        {"egrave", 0xE8}, {"eacute", 0xE9}, {"ecirc", 0xEA}, {"euml", 0xEB},   {"iuml", 0xEF},
        {"ouml", 0xF6},   {"uuml", 0xFC},   {"szlig", 0xDF}, {"euro", 0x20AC},
    };
    for (const auto& [known, code] : names) {
        if (name.size() == known.size() &&
            std::equal(name.begin(), name.end(), known.begin(),
                       [](char a, char b) { return Lower(static_cast<std::uint8_t>(a)) == b; })) {
            return {code, length};
        }
    }
    return {0, 0};
}

bool StartsAt(const std::uint8_t* data, std::size_t size, std::size_t i, std::string_view text) {
    return size - i >= text.size() &&
           std::equal(text.begin(), text.end(), data + i, [](char t, std::uint8_t b) {
               return Lower(b) == static_cast<std::uint8_t>(t);
           });
}

// Where a tag that starts at data[i] ('<') ends (one past its '>'), quotes respected;
// `size` when it does not end.
std::size_t TagEnd(const std::uint8_t* data, std::size_t size, std::size_t i) {
    std::uint8_t quote = 0;
    for (std::size_t k = i + 1; k < size; ++k) {
        const std::uint8_t c = data[k];
        if (quote != 0) {
            quote = c == quote ? 0 : quote;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return k + 1;
        }
    }
    return size;
}

// The inside of a tag, data[begin, end) without '<' and '>', in its normal form.
void AppendTag(std::string& out, const std::uint8_t* data, std::size_t begin, std::size_t end) {
    out += '<';
    bool space = false;
    for (std::size_t k = begin; k < end; ++k) {
        const std::uint8_t c = data[k];
        if (c == '"' || c == '\'') {
            std::size_t close = k + 1;
            while (close < end && data[close] != c) {
                ++close;
            }
            if (space && out.back() != '=' && out.back() != '<') {
                out += ' ';
            }
            space = false;
            out += '"';
            for (std::size_t v = k + 1; v < close; ++v) {
                out += static_cast<char>(Lower(data[v]));
            }
            out += '"';
            k = close;
            continue;
        }
        if (IsSpace(c)) {
            space = true;
            continue;
        }
        if (c == '=') {
            space = false;
        } else if (space && out.back() != '=' && out.back() != '<') {
            out += ' ';
        }
        space = false;
        out += static_cast<char>(Lower(c));
    }
    out += '>';
}

// Script text, as the page holds it: white space dropped, letters lower case, single
// quotes as double quotes, character references decoded. Up to the script's end tag
// when `untilEnd`, else all of data[i, size); returns where it stopped.
std::size_t AppendScriptText(std::string& out, const std::uint8_t* data, std::size_t size,
                             std::size_t i, bool untilEnd) {
    while (i < size && !(untilEnd && data[i] == '<' && StartsAt(data, size, i, "</script"))) {
        const std::uint8_t c = data[i];
        if (c == '&') {
            auto [code, length] = CharacterReference(data, size, i);
            if (length != 0) {
                AppendCharacter(out, code);
                i += length;
                continue;
            }
        }
        if (!IsSpace(c)) {
            out += static_cast<char>(c == '\'' ? '"' : Lower(c));
        }
        ++i;
    }
    return i;
}

// A script start tag in its normal form whose language is an encoded one
// (`language="vbscript.encode"`): the same tag with the language the decoded script is
// in (`"vbscript"`; `"jscript.encode"` gives `"javascript"`), or empty.
std::string DecodedScriptTag(std::string_view tag) {
    constexpr std::string_view Key = " language=\"";
    constexpr std::string_view Suffix = ".encode\"";
    const std::size_t key = tag.find(Key);
    if (key == std::string_view::npos) {
        return {};
    }
    const std::size_t value = key + Key.size();
    const std::size_t close = tag.find('"', value);
    if (close == std::string_view::npos || close + 1 - value < Suffix.size() ||
        tag.substr(close + 1 - Suffix.size(), Suffix.size()) != Suffix) {
        return {};
    }
    std::string_view language = tag.substr(value, close + 1 - Suffix.size() - value);
    std::string plain(tag.substr(0, value));
    plain += language == "jscript" ? std::string_view("javascript") : language;
    plain += tag.substr(close);
    return plain;
}

// After the start tag of an encoded script: the text up to the first encoded block as it
// is (letters lower case, CR dropped, LF as a blank; white space right after the tag
// dropped), the block decoded as script text.
// Where no block follows, the rest of the object is that text. Returns where the block
// ended.
std::size_t AppendEncodedScript(std::string& out, const std::uint8_t* data, std::size_t size,
                                std::size_t i) {
    while (i < size && IsSpace(data[i])) {
        ++i; // as after any tag
    }
    for (; i < size; ++i) {
        const std::uint8_t c = data[i];
        if (c == '#') {
            if (auto decoded = DecodeScriptBlock(data, size, i)) {
                AppendScriptText(out, reinterpret_cast<const std::uint8_t*>(decoded->text.data()),
                                 decoded->text.size(), 0, false);
                return decoded->end;
            }
        }
        if (c != '\r') {
            out += static_cast<char>(c == '\n' ? ' ' : Lower(c));
        }
    }
    return size;
}

} // namespace

std::string NormalisedText(const std::uint8_t* data, std::size_t size) {
    std::string out;
    const Utf16 utf16 = IsUtf16Text(data, size);
    if (utf16 == Utf16::No) {
        // What the collapser writes, in one loop: a run of white space becomes one space
        // before the next other byte (never more bytes than came in).
        out.resize(size);
        char* to = out.data();
        bool pendingSpace = false;
        for (std::size_t i = 0; i < size; ++i) {
            const std::uint8_t c = Lower(data[i]);
            if (IsSpace(c)) {
                pendingSpace = true;
                continue;
            }
            if (pendingSpace) {
                *to++ = ' ';
                pendingSpace = false;
            }
            *to++ = static_cast<char>(c);
        }
        out.resize(static_cast<std::size_t>(to - out.data()));
        return out;
    }
    out.reserve(size);
    Collapser collapse(out);
    const std::size_t first =
        (data[0] == 0xFF && data[1] == 0xFE) || (data[0] == 0xFE && data[1] == 0xFF) ? 2 : 0;
    for (std::size_t i = first; i + 1 < size; i += 2) {
        const std::uint32_t unit =
            utf16 == Utf16::Little ? data[i] | (data[i + 1] << 8) : (data[i] << 8) | data[i + 1];
        if (unit < 0x80) {
            collapse.Byte(Lower(static_cast<std::uint8_t>(unit)));
        } else {
            collapse.Character(unit);
        }
    }
    return out;
}

HtmlForms NormalisedHtml(const std::uint8_t* data, std::size_t size) {
    // A file that is one encoded script: the page of that script, decoded, and the rest.
    if (size >= 4 && std::memcmp(data, EncodedScriptMark, 4) == 0) {
        if (auto decoded = DecodeScriptBlock(data, size, 0)) {
            std::string page = "<script>" + decoded->text;
            page.append(reinterpret_cast<const char*>(data) + decoded->end, size - decoded->end);
            page += "</script>";
            return NormalisedHtml(reinterpret_cast<const std::uint8_t*>(page.data()), page.size());
        }
    }
    HtmlForms forms;
    forms.page.reserve(size);
    forms.text.reserve(size);
    Collapser page(forms.page);
    Collapser text(forms.text);
    std::size_t i = 0;
    while (i < size) {
        const std::uint8_t c = data[i];
        if (c == '<' && StartsAt(data, size, i, "<!--")) {
            const std::uint8_t* close = nullptr;
            for (std::size_t k = i + 4; k + 3 <= size; ++k) {
                if (std::memcmp(data + k, "-->", 3) == 0) {
                    close = data + k;
                    break;
                }
            }
            i = close == nullptr ? size : static_cast<std::size_t>(close - data) + 3;
            text.Space();
            // As after a tag, white space right after a comment is dropped from the page.
            while (i < size && IsSpace(data[i])) {
                ++i;
            }
            continue;
        }
        if (c == '<' && i + 1 < size &&
            (std::isalpha(data[i + 1]) != 0 || data[i + 1] == '/' || data[i + 1] == '!')) {
            const std::size_t end = TagEnd(data, size, i);
            page.Flush();
            const std::size_t tag = forms.page.size();
            AppendTag(forms.page, data, i + 1, data[end - 1] == '>' ? end - 1 : end);
            page.DropSpace();
            text.Space();
            const bool script = StartsAt(data, size, i, "<script");
            i = end;
            if (script) {
                // The script's text, up to its end tag, is in the page as script text,
                // an encoded script decoded; the page's text leaves it out.
                const std::string decodedTag =
                    DecodedScriptTag(std::string_view(forms.page).substr(tag));
                if (!decodedTag.empty()) {
                    forms.page += decodedTag;
                    i = AppendEncodedScript(forms.page, data, size, i);
                }
                i = AppendScriptText(forms.page, data, size, i, true);
            }
            // White space right after a tag is dropped from the page.
            while (i < size && IsSpace(data[i])) {
                ++i;
                text.Space();
            }
            continue;
        }
        if (c == '&') {
            auto [code, length] = CharacterReference(data, size, i);
            if (length != 0) {
                page.Character(code);
                text.Space(); // the page's text has a blank for every reference
                i += length;
                continue;
            }
        }
        page.Byte(Lower(c));
        text.Byte(Lower(c));
        ++i;
    }
    return forms;
}

} // namespace Quorin
