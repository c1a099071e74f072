#include "FileChecksum.h"

#include "ExtendedPath.h"
#include "Handles.h"

#include <array>

namespace {

constexpr std::array<std::uint32_t, 256> MakeCrcTable() noexcept {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int bit = 0; bit < 8; ++bit) {
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        table[n] = c;
    }
    return table;
}

// Built once, by the compiler.
constexpr std::array<std::uint32_t, 256> CrcTable = MakeCrcTable();

} // namespace

std::uint32_t Crc32(const void* data, std::size_t size, std::uint32_t crc) noexcept {
    const auto* bytes = static_cast<const unsigned char*>(data);
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i) {
        crc = CrcTable[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    }
    return ~crc;
}

std::int32_t FileChecksum(const wchar_t* path) noexcept {
    if (path == nullptr) {
        return -1;
    }
    std::wstring extended;
    try {
        extended = Tavrix::ExtendedPath(path);
    } catch (...) {
        return -1;
    }
    Tavrix::unique_hfile file(
        CreateFileW(extended.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) {
        return -1;
    }
    std::uint32_t crc = 0;
    unsigned char block[4096];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), block, sizeof block, &got, nullptr)) {
            return -1;
        }
        if (got == 0) {
            break;
        }
        crc = Crc32(block, got, crc);
    }
    return static_cast<std::int32_t>(crc);
}
