// CRC-32 of a file's bytes, used to tell whether a cure changed the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The standard CRC-32 (ISO 3309, ITU-T V.42; zlib's crc32): reflected, initial value
// all ones, final complement. Continue a running value by passing the previous result.
std::uint32_t Crc32(const void* data, std::size_t size, std::uint32_t crc = 0) noexcept;

// CRC-32 of the whole file as a signed value; -1 for a null path or a file that cannot
// be opened or read (a file whose CRC is 0xFFFFFFFF looks the same).
std::int32_t FileChecksum(const wchar_t* path) noexcept;
inline std::int32_t FileChecksum(const std::wstring& path) noexcept {
    return FileChecksum(path.c_str());
}
