#include "BaseFiles.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstring>
#include <stdexcept>

namespace EngineTest {

namespace {

constexpr std::size_t Align = 0x200;

std::size_t Padded(std::size_t size) {
    return (size + Align - 1) / Align * Align;
}

} // namespace

void Put16(std::string& bytes, std::size_t at, std::uint16_t value) {
    if (at + 2 <= bytes.size()) {
        std::memcpy(bytes.data() + at, &value, 2);
    }
}

void Put32(std::string& bytes, std::size_t at, std::uint32_t value) {
    if (at + 4 <= bytes.size()) {
        std::memcpy(bytes.data() + at, &value, 4);
    }
}

std::size_t PeSectionOffset(const PeLayout& layout, std::size_t index) {
    std::size_t offset = Align;
    for (std::size_t i = 0; i < index; ++i) {
        offset += Padded(layout.sections[i].size());
    }
    return offset;
}

std::string BuildPe(const PeLayout& layout) {
    std::string bytes(Align, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    Put32(bytes, 0x3C, 0x40);
    std::memcpy(bytes.data() + 0x40, "PE\0\0", 4);
    const std::size_t coff = 0x44;
    const std::uint16_t optionalSize = layout.pe32Plus ? 0xF0 : 0xE0;
    Put16(bytes, coff, layout.pe32Plus ? 0x8664 : 0x14C);
    Put16(bytes, coff + 2, static_cast<std::uint16_t>(layout.sections.size()));
    Put16(bytes, coff + 16, optionalSize);
    const std::size_t optional = coff + 20;
    Put16(bytes, optional, layout.pe32Plus ? 0x20B : 0x10B);
    Put32(bytes, optional + 16, layout.entryRva);
    Put32(bytes, optional + 60, Align); // SizeOfHeaders
    std::size_t table = optional + optionalSize;
    if (table + 40 * layout.sections.size() > Align) {
        throw std::length_error("too many sections for the header block");
    }
    for (std::size_t i = 0; i < layout.sections.size(); ++i) {
        std::size_t header = table + 40 * i;
        std::memcpy(bytes.data() + header, ".sect", 5);
        bytes[header + 5] = static_cast<char>('0' + i);
        Put32(bytes, header + 8, static_cast<std::uint32_t>(layout.sections[i].size()));
        Put32(bytes, header + 12, static_cast<std::uint32_t>(0x1000 * (i + 1)));
        Put32(bytes, header + 16, static_cast<std::uint32_t>(Padded(layout.sections[i].size())));
        Put32(bytes, header + 20, static_cast<std::uint32_t>(PeSectionOffset(layout, i)));
    }
    for (const std::string& section : layout.sections) {
        std::string data = section;
        data.resize(Padded(section.size()), '\0');
        bytes += data;
    }
    return bytes;
}

std::string DigestHex(DigestKind kind, const std::string& bytes) {
    const wchar_t* algorithm = kind == DigestKind::Md5    ? BCRYPT_MD5_ALGORITHM
                               : kind == DigestKind::Sha1 ? BCRYPT_SHA1_ALGORITHM
                                                          : BCRYPT_SHA256_ALGORITHM;
    const ULONG length = kind == DigestKind::Md5 ? 16 : kind == DigestKind::Sha1 ? 20 : 32;
    BCRYPT_ALG_HANDLE provider = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    unsigned char digest[32] = {};
    if (::BCryptOpenAlgorithmProvider(&provider, algorithm, nullptr, 0) < 0) {
        throw std::runtime_error("no hash provider");
    }
    bool done = ::BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0) >= 0 &&
                ::BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                                 static_cast<ULONG>(bytes.size()), 0) >= 0 &&
                ::BCryptFinishHash(hash, digest, length, 0) >= 0;
    if (hash != nullptr) {
        ::BCryptDestroyHash(hash);
    }
    ::BCryptCloseAlgorithmProvider(provider, 0);
    if (!done) {
        throw std::runtime_error("hashing failed");
    }
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (ULONG i = 0; i < length; ++i) {
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 15];
    }
    return hex;
}

std::string Tar(const std::vector<std::pair<std::string, std::string>>& members) {
    std::string out;
    for (const auto& [name, data] : members) {
        std::string header(512, '\0');
        std::memcpy(header.data(), name.data(), std::min<std::size_t>(name.size(), 99));
        std::snprintf(header.data() + 100, 8, "%07o", 0644);
        std::snprintf(header.data() + 108, 8, "%07o", 0);
        std::snprintf(header.data() + 116, 8, "%07o", 0);
        std::snprintf(header.data() + 124, 12, "%011o", static_cast<unsigned>(data.size()));
        std::snprintf(header.data() + 136, 12, "%011o", 0);
        header[156] = '0';
        std::memcpy(header.data() + 257,
                    "ustar\0"
                    "00",
                    8);
        std::memset(header.data() + 148, ' ', 8);
        unsigned sum = 0;
        for (unsigned char c : header) {
            sum += c;
        }
        std::snprintf(header.data() + 148, 8, "%06o", sum);
        out += header;
        out += data;
        out += std::string(Padded(data.size()) - data.size(), '\0');
    }
    out += std::string(1024, '\0');
    return out;
}

std::string PackedDatabase(const std::string& body, std::uint32_t version, const std::string& md5) {
    std::string header = "Tavrix-DB:21 Dec 2026 10-00 +0000:" + std::to_string(version) +
                         ":42:80:" + (md5.empty() ? DigestHex(DigestKind::Md5, body) : md5) +
                         ":unsigned:tavrix:1798192800";
    header.resize(512, ' ');
    return header + body;
}

} // namespace EngineTest
