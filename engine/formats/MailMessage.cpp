#include "formats/MailMessage.h"

#include "common/ByteSearch.h"
#include "formats/TextCodecs.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

namespace Quorin {

namespace {

// How much of a file is looked at to tell a mail, and how deep multiparts may nest.
constexpr std::size_t RecogniseBytes = 4096;
constexpr int MaxPartDepth = 32;
// Longer header values are cut (no field that matters here is this long).
constexpr std::size_t MaxFieldValue = 8192;

struct Span {
    const std::uint8_t* data;
    std::size_t size;
};

char Lower(std::uint8_t c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
}

bool StartsWith(const std::uint8_t* p, std::size_t n, const char* prefix, bool anyCase = true) {
    std::size_t length = std::strlen(prefix);
    if (n < length) {
        return false;
    }
    for (std::size_t i = 0; i < length; ++i) {
        if ((anyCase ? Lower(p[i]) : static_cast<char>(p[i])) != prefix[i]) {
            return false;
        }
    }
    return true;
}

// The end of the line that starts at `pos` (its '\n', or size) and where the next begins.
std::size_t LineEnd(const std::uint8_t* data, std::size_t size, std::size_t pos) {
    const std::uint8_t* nl = FindByte(data + pos, '\n', size - pos);
    return nl == nullptr ? size : static_cast<std::size_t>(nl - data);
}

// A field name: printable characters other than ':' and space, then ':'. Returns the name's
// length, or 0.
std::size_t FieldName(const std::uint8_t* p, std::size_t n) {
    std::size_t i = 0;
    while (i < n && i < 76 && p[i] > 32 && p[i] < 127 && p[i] != ':') {
        ++i;
    }
    return i > 0 && i < n && p[i] == ':' ? i : 0;
}

std::string Trim(const std::string& text) {
    std::size_t first = text.find_first_not_of(" \t\r\n");
    std::size_t last = text.find_last_not_of(" \t\r\n");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

std::string LowerString(std::string text) {
    for (char& c : text) {
        c = Lower(static_cast<std::uint8_t>(c));
    }
    return text;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = Lower(static_cast<std::uint8_t>(c));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The fields of a MIME entity that tell how to read its body.
struct Header {
    std::string type;     // lower case "type/subtype", empty when not stated
    std::string boundary; // of a multipart
    std::string name;     // the file name, from the disposition or the type
    std::string encoding; // lower case
    std::string smime;    // the S/MIME type of a pkcs7-mime part
};

// Parameters of a structured field ("value; key=value; key="quoted""): the one asked for,
// RFC 2231 extended and continued forms included.
std::string Parameter(const std::string& value, const char* key) {
    std::string found;
    bool extended = false;
    std::size_t pos = value.find(';');
    while (pos != std::string::npos && pos < value.size()) {
        ++pos;
        std::size_t eq = value.find('=', pos);
        if (eq == std::string::npos) {
            break;
        }
        std::string name = LowerString(Trim(value.substr(pos, eq - pos)));
        std::size_t start = eq + 1;
        while (start < value.size() && (value[start] == ' ' || value[start] == '\t')) {
            ++start;
        }
        std::string text;
        std::size_t end = start;
        if (start < value.size() && value[start] == '"') {
            for (end = start + 1; end < value.size() && value[end] != '"'; ++end) {
                if (value[end] == '\\' && end + 1 < value.size()) {
                    ++end;
                }
                text += value[end];
            }
            end = value.find(';', end);
        } else {
            end = value.find(';', start);
            text = Trim(
                value.substr(start, end == std::string::npos ? std::string::npos : end - start));
        }
        std::string plain = key;
        if (name == plain) {
            if (!extended) {
                found = text;
            }
        } else if (name.compare(0, plain.size() + 1, plain + "*") == 0) {
            // key* = charset'language'percent-encoded, key*0, key*1... continue it.
            if (!extended) {
                found.clear();
                extended = true;
            }
            bool encoded = name.back() == '*';
            std::size_t quote = text.find('\'');
            if (encoded && quote != std::string::npos &&
                text.find('\'', quote + 1) != std::string::npos) {
                text = text.substr(text.find('\'', quote + 1) + 1);
            }
            for (std::size_t i = 0; i < text.size(); ++i) {
                if (encoded && text[i] == '%' && i + 2 < text.size() &&
                    HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
                    found += static_cast<char>(HexDigit(text[i + 1]) << 4 | HexDigit(text[i + 2]));
                    i += 2;
                } else {
                    found += text[i];
                }
            }
        }
        pos = end;
    }
    return found;
}

// Reads the header of the entity in `span`; returns where its body starts. A line that is
// no field ends the header (and starts the body).
std::size_t ReadHeader(Span span, Header& header) {
    std::string field;
    std::string value;
    std::string type;
    std::string disposition;
    auto finish = [&] {
        if (field == "content-type") {
            type = value;
        } else if (field == "content-transfer-encoding") {
            header.encoding = LowerString(Trim(value));
        } else if (field == "content-disposition") {
            disposition = value;
        }
        field.clear();
        value.clear();
    };
    std::size_t pos = 0;
    while (pos < span.size) {
        std::size_t end = LineEnd(span.data, span.size, pos);
        std::size_t next = end < span.size ? end + 1 : end;
        const std::uint8_t* line = span.data + pos;
        std::size_t length = end - pos;
        if (length > 0 && line[length - 1] == '\r') {
            --length;
        }
        if (length == 0) {
            pos = next;
            break;
        }
        if ((line[0] == ' ' || line[0] == '\t') && pos > 0) {
            if (!field.empty() && value.size() < MaxFieldValue) {
                value.append(reinterpret_cast<const char*>(line), std::min(length, MaxFieldValue));
            }
            pos = next;
            continue;
        }
        std::size_t nameLength = FieldName(line, length);
        if (nameLength == 0) {
            break; // the body, without the empty line in front of it
        }
        finish();
        field.assign(reinterpret_cast<const char*>(line), nameLength);
        field = LowerString(field);
        value.assign(reinterpret_cast<const char*>(line) + nameLength + 1,
                     std::min(length - nameLength - 1, MaxFieldValue));
        pos = next;
    }
    finish();
    std::string bare = type.substr(0, type.find(';'));
    header.type = LowerString(Trim(bare));
    header.boundary = Parameter(type, "boundary");
    header.smime = LowerString(Parameter(type, "smime-type"));
    header.name = Parameter(disposition, "filename");
    if (header.name.empty()) {
        header.name = Parameter(type, "name");
    }
    return pos;
}

// Text of a header, UTF-8 or else Latin-1.
std::wstring WideName(const std::string& base) {
    if (base.empty()) {
        return {};
    }
    int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, base.data(),
                                  static_cast<int>(base.size()), nullptr, 0);
    if (n <= 0) {
        return std::wstring(base.begin(), base.end());
    }
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, base.data(), static_cast<int>(base.size()), wide.data(), n);
    return wide;
}

// A stated file name as the object's name: its last path part.
std::wstring ObjectName(const std::string& name) {
    std::size_t slash = name.find_last_of("/\\");
    return WideName(name.substr(slash == std::string::npos ? 0 : slash + 1));
}

// A stated file name as container metadata signatures see it (as the reference shows
// it): every byte taken to 7 bits, and each that is then no letter, digit or '.' made '_'
// ("docs/a-b.exe" is "docs_a_b.exe").
std::wstring ListedName(const std::string& name) {
    std::wstring listed;
    for (char c : name) {
        char low = static_cast<char>(c & 0x7F);
        listed += std::isalnum(static_cast<unsigned char>(low)) != 0 || low == '.'
                      ? static_cast<wchar_t>(low)
                      : L'_';
    }
    return listed;
}

class MailReader {
public:
    explicit MailReader(MemberSink& sink) : sink_(sink) {}

    // Every part of one message or entity; false when the walk is to end.
    bool Entity(Span span, int depth);
    // The messages of an mbox file, each after its "From " line.
    bool Mailbox(Span span);

private:
    bool Multipart(const std::string& boundary, Span body, int depth);
    bool Leaf(const Header& header, Span body);
    // Files uuencoded in a text: each "begin" line and the lines after it.
    bool Uuencoded(Span text);
    bool Hand(std::wstring name, const std::uint8_t* data, std::size_t size) {
        if (name.empty()) {
            name = L"part" + std::to_wstring(++parts_);
        }
        return sink_.Member(prefix_ + name, data, size);
    }

    MemberSink& sink_;
    std::wstring prefix_; // "message<N>/" in an mbox file
    std::uint32_t parts_ = 0;
};

bool MailReader::Entity(Span span, int depth) {
    if (sink_.Stopped()) {
        return false;
    }
    if (depth > MaxPartDepth) {
        sink_.Skip(Skipped::Limit);
        return true;
    }
    Header header;
    std::size_t bodyStart = ReadHeader(span, header);
    Span body{span.data + bodyStart, span.size - bodyStart};
    // Encrypted content cannot be examined: said so, and what is readable is read.
    if (header.type == "multipart/encrypted" ||
        ((header.type == "application/pkcs7-mime" || header.type == "application/x-pkcs7-mime") &&
         header.smime != "signed-data" && header.smime != "certs-only")) {
        sink_.Skip(Skipped::Encrypted);
    }
    if (header.type.compare(0, 10, "multipart/") == 0 && !header.boundary.empty()) {
        return Multipart(header.boundary, body, depth);
    }
    return Leaf(header, body);
}

bool MailReader::Multipart(const std::string& boundary, Span body, int depth) {
    const std::string delimiter = "--" + boundary;
    std::size_t partStart = std::string::npos; // where the part at hand begins
    std::size_t pos = 0;
    bool any = false;
    while (pos < body.size) {
        std::size_t end = LineEnd(body.data, body.size, pos);
        std::size_t next = end < body.size ? end + 1 : end;
        if (end - pos >= delimiter.size() &&
            std::memcmp(body.data + pos, delimiter.data(), delimiter.size()) == 0) {
            if (partStart != std::string::npos) {
                // The line break in front of the delimiter belongs to it.
                std::size_t partEnd = pos;
                if (partEnd > partStart && body.data[partEnd - 1] == '\n') {
                    --partEnd;
                }
                if (partEnd > partStart && body.data[partEnd - 1] == '\r') {
                    --partEnd;
                }
                if (!Entity(Span{body.data + partStart, std::max(partEnd, partStart) - partStart},
                            depth + 1)) {
                    return false;
                }
            }
            any = true;
            const std::uint8_t* after = body.data + pos + delimiter.size();
            if (end - pos >= delimiter.size() + 2 && after[0] == '-' && after[1] == '-') {
                return true; // the close delimiter: the epilogue is no part
            }
            partStart = next;
        }
        pos = next;
    }
    if (partStart != std::string::npos && partStart < body.size) {
        // Cut short: the last part runs to the end.
        return Entity(Span{body.data + partStart, body.size - partStart}, depth + 1);
    }
    if (!any) {
        // No part where the header promised some: damaged, and the body read as text.
        sink_.Skip(Skipped::Damaged);
        return Leaf(Header{}, body);
    }
    return true;
}

bool MailReader::Leaf(const Header& header, Span body) {
    std::vector<std::uint8_t>& decoded = sink_.Buffer();
    decoded.clear();
    const std::size_t cap =
        static_cast<std::size_t>(std::min<std::uint64_t>(sink_.Room(), SIZE_MAX));
    Decoded outcome = Decoded::Ok;
    Span data = body;
    bool copied = true;
    if (header.encoding == "base64") {
        outcome = DecodeBase64(body.data, body.size, decoded, cap);
    } else if (header.encoding == "quoted-printable") {
        outcome = DecodeQuotedPrintable(body.data, body.size, decoded, cap);
    } else if (header.encoding == "x-uuencode" || header.encoding == "uuencode" ||
               header.encoding == "x-uue") {
        return Uuencoded(body);
    } else {
        copied = false;
    }
    if (outcome == Decoded::Limit) {
        sink_.Skip(Skipped::Limit);
        return !sink_.Stopped();
    }
    if (copied) {
        data = Span{decoded.data(), decoded.size()};
    }
    bool text = header.type.empty() || header.type.compare(0, 5, "text/") == 0;
    if (text && header.name.empty()) {
        // A text of the message itself: files uuencoded in it are objects of their own.
        if (!Uuencoded(data)) {
            return false;
        }
        return Hand({}, data.data, data.size);
    }
    // An attachment by its stated name (parts of text, which the reference shows by
    // their names or as "mixedtextportion" by their encodings, are not told). Its size is known
    // when decoded from base64: the reference counts other parts with the line break before their
    // delimiter.
    if (!header.name.empty() && header.type != "message/rfc822") {
        const std::wstring listed = ListedName(header.name);
        MemberInfo entry;
        entry.container = ContainerKind::Mail;
        entry.name = listed;
        entry.size = header.encoding == "base64" ? data.size : MemberInfo::Unknown;
        if (!sink_.Describe(entry)) {
            return false;
        }
    }
    std::wstring name = ObjectName(header.name);
    if (name.empty() && header.type == "message/rfc822") {
        name = L"part" + std::to_wstring(++parts_) + L".eml";
    }
    return Hand(name, data.data, data.size);
}

bool MailReader::Uuencoded(Span text) {
    std::size_t pos = 0;
    while (pos < text.size) {
        std::size_t end = LineEnd(text.data, text.size, pos);
        std::size_t next = end < text.size ? end + 1 : end;
        const std::uint8_t* line = text.data + pos;
        std::size_t length = end - pos;
        // "begin <octal mode> <name>"
        std::size_t mode = 0;
        while (6 + mode < length && line[6 + mode] >= '0' && line[6 + mode] <= '7') {
            ++mode;
        }
        if (StartsWith(line, length, "begin ", false) && mode >= 3 && mode <= 4 &&
            6 + mode < length && line[6 + mode] == ' ') {
            std::string name(reinterpret_cast<const char*>(line) + 7 + mode, length - 7 - mode);
            std::vector<std::uint8_t> decoded;
            std::size_t used = 0;
            Decoded outcome = DecodeUuencode(
                text.data + next, text.size - next, decoded,
                static_cast<std::size_t>(std::min<std::uint64_t>(sink_.Room(), SIZE_MAX)), used);
            if (outcome == Decoded::Limit) {
                sink_.Skip(Skipped::Limit);
            } else {
                if (outcome == Decoded::Damaged) {
                    sink_.Skip(Skipped::Damaged);
                }
                if (!Hand(ObjectName(Trim(name)), decoded.data(), decoded.size())) {
                    return false;
                }
            }
            next += used;
        }
        pos = next;
    }
    return true;
}

bool MailReader::Mailbox(Span span) {
    std::uint32_t messages = 0;
    std::size_t pos = 0;
    std::vector<std::pair<std::size_t, std::size_t>> starts; // (message start, its "From ")
    while (pos < span.size) {
        std::size_t end = LineEnd(span.data, span.size, pos);
        std::size_t next = end < span.size ? end + 1 : end;
        if (StartsWith(span.data + pos, end - pos, "From ", false)) {
            starts.emplace_back(next, pos);
        }
        pos = next;
    }
    for (std::size_t i = 0; i < starts.size(); ++i) {
        std::size_t from = starts[i].first;
        std::size_t to = i + 1 < starts.size() ? starts[i + 1].second : span.size;
        if (starts.size() > 1) {
            prefix_ = L"message" + std::to_wstring(++messages) + L"/";
        }
        parts_ = 0;
        if (!Entity(Span{span.data + from, std::max(to, from) - from}, 0)) {
            return false;
        }
    }
    return true;
}

} // namespace

bool LooksLikeMail(const std::uint8_t* data, std::size_t size) {
    size = std::min(size, RecogniseBytes);
    if (size < 8 || !((data[0] >= 'A' && data[0] <= 'Z') || (data[0] >= 'a' && data[0] <= 'z'))) {
        return false;
    }
    std::size_t pos = 0;
    if (StartsWith(data, size, "From ", false)) {
        pos = LineEnd(data, size, 0) + 1; // an mbox file: its first message's header follows
    }
    bool mailOnly = false; // a field that only mail has
    bool from = false;
    bool other = false; // To, Subject or Date
    int fields = 0;
    while (pos < size) {
        std::size_t end = LineEnd(data, size, pos);
        if (end == size && size == RecogniseBytes) {
            break; // a line cut by the look's end
        }
        const std::uint8_t* line = data + pos;
        std::size_t length = end - pos;
        if (length > 0 && line[length - 1] == '\r') {
            --length;
        }
        if (length == 0) {
            break;
        }
        if (line[0] == ' ' || line[0] == '\t') {
            if (fields == 0) {
                return false;
            }
        } else {
            std::size_t name = FieldName(line, length);
            if (name == 0) {
                break;
            }
            ++fields;
            for (const char* field : {"mime-version:", "received:", "return-path:", "message-id:",
                                      "content-type:", "delivered-to:", "x-mailer:"}) {
                mailOnly = mailOnly || StartsWith(line, length, field);
            }
            from = from || StartsWith(line, length, "from:");
            other = other || StartsWith(line, length, "to:") ||
                    StartsWith(line, length, "subject:") || StartsWith(line, length, "date:");
        }
        pos = end + 1;
    }
    return fields >= 2 && (mailOnly || (from && other));
}

ArchiveWalk WalkMail(ArchiveBytes& bytes, MemberSink& sink) {
    std::size_t size = 0;
    const std::uint8_t* data = AllBytes(bytes, size);
    if (data == nullptr) {
        sink.Skip(Skipped::Damaged);
        return ArchiveWalk::Done;
    }
    MailReader reader(sink);
    bool going = StartsWith(data, size, "From ", false) ? reader.Mailbox(Span{data, size})
                                                        : reader.Entity(Span{data, size}, 0);
    return going ? ArchiveWalk::Done : ArchiveWalk::Ended;
}

} // namespace Quorin
