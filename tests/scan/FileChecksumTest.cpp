// CRC-32 of files: zlib's value, over every block of a file, -1 when unreadable.
#include "FileChecksum.h"

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

namespace {

std::int32_t ZlibCrc(const std::string& bytes) {
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
    return static_cast<std::int32_t>(crc);
}

std::string RandomBytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (auto& b : bytes) {
        b = static_cast<char>(random());
    }
    return bytes;
}

TEST(Crc32, CheckValueOfTheStandard) {
    EXPECT_EQ(Crc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(Crc32("", 0), 0u);
    // A running value continues over pieces.
    EXPECT_EQ(Crc32("6789", 4, Crc32("12345", 5)), 0xCBF43926u);
}

TEST(FileChecksum, EqualsZlibOverWholeFilesOfAnySize) {
    TestSupport::TempDir dir(L"D:\\", L"crc");
    // Sizes around the 4096-byte block and across several blocks.
    const size_t sizes[] = {0, 1, 9, 4095, 4096, 4097, 8192, 3 * 4096 + 17, 100000};
    unsigned seed = 1;
    for (size_t size : sizes) {
        std::string bytes = size == 9 ? std::string("123456789") : RandomBytes(size, seed++);
        std::wstring path = dir / (L"f" + std::to_wstring(size));
        TestSupport::WriteBytes(path, bytes);
        EXPECT_EQ(FileChecksum(path), ZlibCrc(bytes)) << size;
    }
    EXPECT_EQ(FileChecksum(dir / L"f9"), static_cast<std::int32_t>(0xCBF43926u));
}

TEST(FileChecksum, IsMinusOneWhenThereIsNothingToRead) {
    TestSupport::TempDir dir(L"D:\\", L"crc");
    EXPECT_EQ(FileChecksum(nullptr), -1);
    EXPECT_EQ(FileChecksum(dir / L"missing"), -1);
    EXPECT_EQ(FileChecksum(dir.path()), -1); // a folder cannot be read as a file

    // Held open by someone who denies readers.
    std::wstring locked = dir / L"locked";
    TestSupport::WriteBytes(locked, "abc");
    HANDLE holder = CreateFileW(locked.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    EXPECT_EQ(FileChecksum(locked), -1);
    CloseHandle(holder);
    EXPECT_EQ(FileChecksum(locked), ZlibCrc("abc"));
}

} // namespace
