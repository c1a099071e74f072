#include "PackedSamples.h"

#include "TestSupport.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace EmuTest {

namespace {

std::uint32_t Get32(const std::string& bytes, std::size_t at) {
    std::uint32_t value;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

void XorInto(std::string& pe, const std::string& section, const std::string& data, char key) {
    std::size_t offset, size;
    if (!FindSection(pe, section, offset, size) || size < data.size()) {
        throw std::runtime_error("no room for the payload in " + section);
    }
    for (std::size_t i = 0; i < data.size(); ++i) {
        pe[offset + i] = static_cast<char>(data[i] ^ key);
    }
}

// The stubs' LZ coding: tokens below 0x80 are literal runs of token+1 bytes, tokens from
// 0x80 copies of (token & 0x7F) + 3 bytes from a 16-bit distance back.
std::string LzEncode(const std::string& data) {
    std::string out;
    std::string literals;
    auto flush = [&] {
        for (std::size_t at = 0; at < literals.size(); at += 128) {
            std::size_t n = std::min<std::size_t>(128, literals.size() - at);
            out.push_back(static_cast<char>(n - 1));
            out += literals.substr(at, n);
        }
        literals.clear();
    };
    for (std::size_t i = 0; i < data.size();) {
        std::size_t bestLength = 0, bestDistance = 0;
        for (std::size_t from = i > 4096 ? i - 4096 : 0; from < i; ++from) {
            std::size_t length = 0;
            while (i + length < data.size() && length < 130 &&
                   data[from + length] == data[i + length]) {
                ++length;
            }
            if (length > bestLength) {
                bestLength = length;
                bestDistance = i - from;
            }
        }
        if (bestLength >= 3) {
            flush();
            out.push_back(static_cast<char>(0x80 | (bestLength - 3)));
            out.push_back(static_cast<char>(bestDistance & 0xFF));
            out.push_back(static_cast<char>(bestDistance >> 8));
            i += bestLength;
        } else {
            literals.push_back(data[i++]);
        }
    }
    flush();
    return out;
}

} // namespace

std::string Marker() {
    return "TAVRIX-TAVRIX-TAVRIX-EMULATED-PAYLOAD";
}

std::string Payload(std::size_t size) {
    std::string payload("\xB8\x2A\x00\x00\x00\xC3", 6); // mov eax, 42; ret
    payload += Marker();
    std::uint32_t seed = 12345;
    std::string pattern;
    for (int i = 0; i < 64; ++i) {
        seed = seed * 1103515245u + 12345u;
        pattern.push_back(static_cast<char>(seed >> 16));
    }
    while (payload.size() < size) {
        payload += pattern;
        seed = seed * 1103515245u + 12345u;
        payload.push_back(static_cast<char>(seed >> 16));
    }
    payload.resize(size);
    return payload;
}

bool FindSection(const std::string& pe, const std::string& name, std::size_t& offset,
                 std::size_t& size) {
    if (pe.size() < 64) {
        return false;
    }
    std::size_t header = Get32(pe, 0x3C);
    std::size_t count = static_cast<std::uint8_t>(pe[header + 6]) |
                        (static_cast<std::uint8_t>(pe[header + 7]) << 8);
    std::size_t optional = static_cast<std::uint8_t>(pe[header + 20]) |
                           (static_cast<std::uint8_t>(pe[header + 21]) << 8);
    std::size_t table = header + 24 + optional;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t at = table + 40 * i;
        std::string section(pe.data() + at, 8);
        section.resize(std::strlen(section.c_str()));
        if (section == name) {
            size = Get32(pe, at + 16);
            offset = Get32(pe, at + 20);
            return offset + size <= pe.size();
        }
    }
    return false;
}

std::string WithStub(std::string pe, const std::string& code) {
    std::size_t offset, size;
    if (!FindSection(pe, ".stub", offset, size) || size < code.size()) {
        throw std::runtime_error("no stub section");
    }
    pe.replace(offset, code.size(), code);
    return pe;
}

std::wstring SampleFile(const std::wstring& name) {
    return name + (name == L"DllPacked" ? L".dll" : L".exe");
}

std::string Packed(const std::wstring& name) {
    std::string pe = TestSupport::ReadBytes(TestSupport::ModuleDir() + L"emu\\" + SampleFile(name));
    const std::string payload = Payload(4096);
    if (name == L"XorPacked") {
        XorInto(pe, ".payload", payload, 0x5A);
    } else if (name == L"ImportPacked") {
        XorInto(pe, ".payload", payload, 0x77);
    } else if (name == L"SehPacked") {
        XorInto(pe, ".payload", payload, 0x33);
    } else if (name == L"TwoStagePacked") {
        XorInto(pe, ".payload", payload, 0x22);
        std::size_t offset, size;
        FindSection(pe, ".stage2", offset, size);
        std::string stage(pe.data() + offset, 0x18); // the second stub's code
        XorInto(pe, ".stage2", stage, 0x11);
    } else if (name == L"TlsPacked") {
        XorInto(pe, ".payload", payload, 0x44);
    } else if (name == L"DllPacked") {
        XorInto(pe, ".payload", payload, 0x66);
    } else if (name == L"LzPacked") {
        std::string packed = LzEncode(payload);
        std::uint32_t length = static_cast<std::uint32_t>(packed.size());
        std::string stream(reinterpret_cast<const char*>(&length), 4);
        XorInto(pe, ".packed", stream + packed, 0);
    } else {
        throw std::runtime_error("no such sample");
    }
    return pe;
}

} // namespace EmuTest
