#include "MailWriter.h"

#include <cstdint>

namespace EngineTest {

std::string Base64(const std::string& data, std::size_t lineLength) {
    static const char* alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t column = 0;
    for (std::size_t i = 0; i < data.size(); i += 3) {
        unsigned value = static_cast<unsigned char>(data[i]) << 16;
        if (i + 1 < data.size()) {
            value |= static_cast<unsigned char>(data[i + 1]) << 8;
        }
        if (i + 2 < data.size()) {
            value |= static_cast<unsigned char>(data[i + 2]);
        }
        out += alphabet[value >> 18 & 63];
        out += alphabet[value >> 12 & 63];
        out += i + 1 < data.size() ? alphabet[value >> 6 & 63] : '=';
        out += i + 2 < data.size() ? alphabet[value & 63] : '=';
        column += 4;
        if (lineLength != 0 && column >= lineLength) {
            out += "\r\n";
            column = 0;
        }
    }
    return out;
}

std::string QuotedPrintableAll(const std::string& data) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    std::size_t column = 0;
    for (unsigned char c : data) {
        out += '=';
        out += digits[c >> 4];
        out += digits[c & 15];
        column += 3;
        if (column >= 72) {
            out += "=\r\n";
            column = 0;
        }
    }
    return out;
}

std::string Uuencode(const std::string& data, const std::string& name) {
    auto put = [](unsigned v) { return static_cast<char>(v == 0 ? '`' : v + 32); };
    std::string out = "begin 644 " + name + "\n";
    for (std::size_t i = 0; i < data.size(); i += 45) {
        std::string line = data.substr(i, 45);
        out += put(static_cast<unsigned>(line.size()));
        for (std::size_t k = 0; k < line.size(); k += 3) {
            unsigned value = static_cast<unsigned char>(line[k]) << 16;
            if (k + 1 < line.size()) {
                value |= static_cast<unsigned char>(line[k + 1]) << 8;
            }
            if (k + 2 < line.size()) {
                value |= static_cast<unsigned char>(line[k + 2]);
            }
            out += put(value >> 18 & 63);
            out += put(value >> 12 & 63);
            out += put(value >> 6 & 63);
            out += put(value & 63);
        }
        out += "\n";
    }
    return out + "`\nend\n";
}

namespace {

std::string Encoded(const MailPart& part) {
    if (part.encoding == "base64") {
        return Base64(part.data);
    }
    if (part.encoding == "quoted-printable") {
        return QuotedPrintableAll(part.data);
    }
    return part.data;
}

std::string PartHeader(const MailPart& part) {
    std::string header = "Content-Type: " + part.type;
    if (!part.fileName.empty()) {
        header += "; name=\"" + part.fileName + "\"";
    }
    header += "\r\nContent-Transfer-Encoding: " + part.encoding + "\r\n";
    if (!part.fileName.empty()) {
        header += "Content-Disposition: attachment;\r\n filename=\"" + part.fileName + "\"\r\n";
    }
    return header;
}

} // namespace

std::string Mail(const std::vector<MailPart>& parts, bool multipart, const std::string& boundary) {
    std::string mail = "Return-Path: <sender@example.org>\r\n"
                       "From: Sender <sender@example.org>\r\n"
                       "To: someone@example.com\r\n"
                       "Subject: the papers\r\n"
                       "Date: Mon, 21 Dec 2026 10:00:00 +0000\r\n"
                       "MIME-Version: 1.0\r\n";
    if (!multipart && parts.size() == 1) {
        return mail + PartHeader(parts[0]) + "\r\n" + Encoded(parts[0]) + "\r\n";
    }
    mail += "Content-Type: multipart/mixed;\r\n boundary=\"" + boundary + "\"\r\n\r\n";
    mail += "This is a multi-part message in MIME format.\r\n";
    for (const MailPart& part : parts) {
        mail += "\r\n--" + boundary + "\r\n" + PartHeader(part) + "\r\n" + Encoded(part) + "\r\n";
    }
    return mail + "\r\n--" + boundary + "--\r\n";
}

namespace {

std::string Le32Text(std::uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
}

std::string TnefAttribute(int level, std::uint32_t id, const std::string& data) {
    std::uint16_t sum = 0;
    for (unsigned char c : data) {
        sum = static_cast<std::uint16_t>(sum + c);
    }
    return std::string(1, static_cast<char>(level)) + Le32Text(id) +
           Le32Text(static_cast<std::uint32_t>(data.size())) + data +
           std::string{static_cast<char>(sum), static_cast<char>(sum >> 8)};
}

} // namespace

// A winmail.dat with one attachment.
std::string Tnef(const std::string& title, const std::string& data) {
    return Le32Text(0x223E9F78) + std::string("\x01\x00", 2) +
           TnefAttribute(1, 0x00078008, std::string("IPM.Microsoft Mail.Note\0", 24)) +
           TnefAttribute(2, 0x00069002, std::string(14, '\x01')) +
           TnefAttribute(2, 0x00018010, title + std::string(1, '\0')) +
           TnefAttribute(2, 0x0006800F, data);
}

std::string BinHex(const std::string& name, const std::string& data) {
    auto be32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 8), static_cast<char>(v)};
    };
    std::string raw = std::string(1, static_cast<char>(name.size())) + name + std::string(1, '\0') +
                      "TEXTttxt" + std::string(2, '\0') +
                      be32(static_cast<std::uint32_t>(data.size())) + be32(0) +
                      std::string(2, '\0') + data + std::string(2, '\0') + std::string(2, '\0');
    std::string escaped;
    for (char c : raw) {
        escaped += c;
        if (c == '\x90') {
            escaped += '\0';
        }
    }
    static const char* alphabet =
        "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
    std::string text = "(This file must be converted with BinHex 4.0)\r\n:";
    std::uint32_t bits = 0;
    int held = 0;
    std::size_t column = 1;
    auto emit = [&](unsigned v) {
        text += alphabet[v & 63];
        if (++column == 64) {
            text += "\r\n";
            column = 0;
        }
    };
    for (unsigned char c : escaped) {
        bits = bits << 8 | c;
        held += 8;
        while (held >= 6) {
            held -= 6;
            emit(bits >> held);
        }
    }
    if (held > 0) {
        emit(bits << (6 - held));
    }
    return text + ":\r\n";
}

} // namespace EngineTest
