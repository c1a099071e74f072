#include "ContentCopy.h"

#include "ContainerFormat.h"
#include "ContainerIo.h"

#include <memory>

namespace Quarantine {
namespace {

// Large chunks: every read and write costs a system call, and under Wine more.
constexpr DWORD kChunkSize = 1u << 20;

} // namespace

void CopyScrambled(HANDLE from, HANDLE to, std::uint64_t size) {
    if (size == 0) {
        return;
    }
    const DWORD bufferSize = size < kChunkSize ? static_cast<DWORD>(size) : kChunkSize;
    const auto buffer = std::make_unique<std::uint8_t[]>(bufferSize);
    for (std::uint64_t left = size; left > 0;) {
        const DWORD chunk = left < bufferSize ? static_cast<DWORD>(left) : bufferSize;
        ReadExact(from, buffer.get(), chunk);
        XorBuffer(buffer.get(), chunk, kContainerKey);
        WriteExact(to, buffer.get(), chunk);
        left -= chunk;
    }
}

} // namespace Quarantine
