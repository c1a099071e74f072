#include "formats/FileType.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace Quorin {

namespace {

bool StartsWith(const std::uint8_t* data, std::size_t size, std::string_view magic) {
    return size >= magic.size() && std::memcmp(data, magic.data(), magic.size()) == 0;
}

// The first line of a mail: one of the header fields that mail begins with.
bool LooksLikeMail(const std::uint8_t* data, std::size_t size) {
    static constexpr std::string_view starts[] = {
        "From:",         "From ",        "Received: ",  "Received-SPF:",
        "Return-Path:",  "Return-path:", "Message-ID:", "Message-Id:",
        "Delivered-To:", "Date:",        "Subject:",    "To:",
    };
    return std::any_of(std::begin(starts), std::end(starts),
                       [&](std::string_view start) { return StartsWith(data, size, start); });
}

bool LooksLikeGraphics(const std::uint8_t* data, std::size_t size) {
    static constexpr std::string_view starts[] = {
        "GIF87a",
        "GIF89a",
        "\x89PNG",
        "\xFF\xD8\xFF",
        "BM",
        std::string_view("II*\0", 4),
        std::string_view("MM\0*", 4),
    };
    return std::any_of(std::begin(starts), std::end(starts),
                       [&](std::string_view start) { return StartsWith(data, size, start); });
}

// CA FE BA BE begins both a universal Mach-O binary (a small count of architectures) and a
// Java class file (its version, 45 and later); the next four bytes tell them apart.
enum class Cafe { Neither, MachO, Java };
Cafe CafeKind(const std::uint8_t* data, std::size_t size) {
    if (!StartsWith(data, size, "\xCA\xFE\xBA\xBE") || size < 8 || data[4] != 0 || data[5] != 0 ||
        data[6] != 0) {
        return Cafe::Neither;
    }
    return data[7] < 0x20 ? Cafe::MachO : data[7] < 0x40 ? Cafe::Java : Cafe::Neither;
}

bool LooksLikeMachO(const std::uint8_t* data, std::size_t size) {
    static constexpr std::string_view starts[] = {"\xFE\xED\xFA\xCE", "\xFE\xED\xFA\xCF",
                                                  "\xCE\xFA\xED\xFE", "\xCF\xFA\xED\xFE"};
    return CafeKind(data, size) == Cafe::MachO ||
           std::any_of(std::begin(starts), std::end(starts),
                       [&](std::string_view start) { return StartsWith(data, size, start); });
}

// "%PDF-" at the start or a little after it (a header of some other tool in front).
bool LooksLikePdf(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t LastStart = 1017;
    std::string_view text(reinterpret_cast<const char*>(data), std::min(size, LastStart + 5));
    return text.find("%PDF-") != std::string_view::npos;
}

bool LooksLikeFlash(const std::uint8_t* data, std::size_t size) {
    return StartsWith(data, size, "FWS") || StartsWith(data, size, "CWS") ||
           StartsWith(data, size, "ZWS");
}

std::uint8_t Lower(std::uint8_t c) {
    return c >= 'A' && c <= 'Z' ? c + 32 : c;
}

// A tag that only a web page has, in any case.
bool HoldsMarkup(const std::uint8_t* data, std::size_t size) {
    static constexpr std::string_view tags[] = {"<html", "<head",   "<script", "<iframe",
                                                "<img",  "<object", "<table",  "<a href"};
    const std::size_t end = std::min(size, HtmlWindow);
    for (std::size_t i = 0; i < end; ++i) {
        if (data[i] != '<') {
            continue;
        }
        for (std::string_view tag : tags) {
            if (end - i >= tag.size() &&
                std::equal(tag.begin() + 1, tag.end(), data + i + 1,
                           [](char t, std::uint8_t b) { return Lower(b) == t; })) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

// Text: a UTF-16 byte order mark or UTF-16 without one, or a start with few NUL and
// control bytes (at most one in ten) that is not empty.
bool LooksLikeText(const std::uint8_t* data, std::size_t size) {
    if (StartsWith(data, size, "\xFF\xFE") || StartsWith(data, size, "\xFE\xFF") ||
        IsUtf16Text(data, size) != Utf16::No) {
        return true;
    }
    const std::size_t end = std::min(size, MagicWindow);
    std::size_t odd = 0;
    for (std::size_t i = 0; i < end; ++i) {
        const std::uint8_t c = data[i];
        odd +=
            c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v' && c != 0x1B;
    }
    return end != 0 && odd * 10 < end;
}

Utf16 IsUtf16Text(const std::uint8_t* data, std::size_t size) {
    if (StartsWith(data, size, "\xFF\xFE")) {
        return Utf16::Little;
    }
    if (StartsWith(data, size, "\xFE\xFF")) {
        return Utf16::Big;
    }
    // Without a mark: printable ASCII in every other byte, zeros between.
    const std::size_t end = std::min(size, MagicWindow) & ~std::size_t{1};
    if (end < 8) {
        return Utf16::No;
    }
    std::size_t little = 0, big = 0;
    auto printable = [](std::uint8_t c) {
        return (c >= 0x20 && c < 0x7F) || c == '\n' || c == '\r' || c == '\t';
    };
    for (std::size_t i = 0; i < end; i += 2) {
        little += printable(data[i]) && data[i + 1] == 0;
        big += data[i] == 0 && printable(data[i + 1]);
    }
    const std::size_t units = end / 2;
    return little * 10 >= units * 9 ? Utf16::Little
           : big * 10 >= units * 9  ? Utf16::Big
                                    : Utf16::No;
}

bool IsKnownTarget(unsigned target) {
    return target <= MaxTarget && target != 8;
}

FileTypes TypesOf(const std::uint8_t* data, std::size_t size) {
    FileTypes types;
    bool exclusive = true; // a type whose files hold no web page of their own
    if (StartsWith(data, size, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) {
        types.Add(FileType::Ole2);
    } else if (StartsWith(data, size,
                          "\x7F"
                          "ELF")) {
        types.Add(FileType::Elf);
    } else if (LooksLikeMachO(data, size)) {
        types.Add(FileType::MachO);
    } else if (CafeKind(data, size) == Cafe::Java) {
        types.Add(FileType::Java);
    } else if (LooksLikeFlash(data, size)) {
        types.Add(FileType::Flash);
    } else if (StartsWith(data, size, "MZ")) {
        // A program: the PE reader decides; no web page, no text.
    } else if (LooksLikePdf(data, size)) {
        types.Add(FileType::Pdf);
    } else if (LooksLikeMail(data, size)) {
        types.Add(FileType::Mail);
    } else if (LooksLikeGraphics(data, size)) {
        types.Add(FileType::Graphics);
        exclusive = false;
    } else {
        exclusive = false;
    }
    // A file that is one encoded script is read as the page it makes.
    if (!exclusive && (HoldsMarkup(data, size) || StartsWith(data, size, "#@~^"))) {
        types.Add(FileType::Html);
    } else if (!exclusive && !types.Has(FileType::Graphics) && LooksLikeText(data, size)) {
        types.Add(FileType::Text);
    }
    return types;
}

} // namespace Quorin
