#include "ContainerIo.h"

#include "QuarantineErrors.h"

#include <cstring>

namespace Quarantine {

void WriteExact(HANDLE file, const void* buffer, DWORD count) {
    DWORD written = 0;
    if (!::WriteFile(file, buffer, count, &written, nullptr) || written != count) {
        ThrowLastError("WriteFile failed");
    }
}

void ReadExact(HANDLE file, void* buffer, DWORD count) {
    DWORD read = 0;
    if (!::ReadFile(file, buffer, count, &read, nullptr) || read != count) {
        ThrowLastError("ReadFile failed");
    }
}

namespace {

// Four bytes at a time, then the rest one by one; returns how far it got.
std::size_t XorWords(std::uint8_t* bytes, std::size_t count, std::uint8_t key) noexcept {
    const std::uint32_t wideKey = key * 0x01010101u;
    std::size_t i = 0;
    for (; i + sizeof wideKey <= count; i += sizeof wideKey) {
        std::uint32_t word;
        std::memcpy(&word, bytes + i, sizeof word);
        word ^= wideKey;
        std::memcpy(bytes + i, &word, sizeof word);
    }
    return i;
}

using Block = std::uint8_t __attribute__((vector_size(16)));

// Sixteen bytes at a time with SSE2, which this build may not assume of every processor.
// The 32-bit stack is only 4-byte aligned: the function aligns its own.
__attribute__((target("sse2"), force_align_arg_pointer)) std::size_t
XorBlocks(std::uint8_t* bytes, std::size_t count, std::uint8_t key) noexcept {
    const Block wideKey = Block{} + key;
    std::size_t i = 0;
    for (; i + sizeof(Block) <= count; i += sizeof(Block)) {
        Block block;
        std::memcpy(&block, bytes + i, sizeof block);
        block ^= wideKey;
        std::memcpy(bytes + i, &block, sizeof block);
    }
    return i;
}

bool HasSse2() noexcept {
    static const bool has = __builtin_cpu_supports("sse2");
    return has;
}

} // namespace

void XorBuffer(void* buffer, std::size_t count, std::uint8_t key) noexcept {
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    std::size_t done = HasSse2() ? XorBlocks(bytes, count, key) : 0;
    done += XorWords(bytes + done, count - done, key);
    for (; done < count; ++done) {
        bytes[done] ^= key;
    }
}

std::uint64_t SeekFile(HANDLE file, std::int64_t distance, DWORD method) {
    LARGE_INTEGER move;
    move.QuadPart = distance;
    LARGE_INTEGER position{};
    if (!::SetFilePointerEx(file, move, &position, method)) {
        ThrowLastError("SetFilePointerEx failed");
    }
    return static_cast<std::uint64_t>(position.QuadPart);
}

} // namespace Quarantine
