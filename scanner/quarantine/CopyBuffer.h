// The buffer through which content is copied into and out of containers.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>

namespace Quarantine {

class CopyBuffer {
public:
    // Large chunks: every read and write costs a system call, and under Wine more.
    static constexpr DWORD kChunkSize = 1u << 20;

    CopyBuffer() : bytes_(std::make_unique<std::uint8_t[]>(kChunkSize)) {}
    std::uint8_t* data() noexcept { return bytes_.get(); }
    // The size of the next chunk when left bytes remain.
    static DWORD ChunkFor(std::uint64_t left) noexcept {
        return left < kChunkSize ? static_cast<DWORD>(left) : kChunkSize;
    }

private:
    std::unique_ptr<std::uint8_t[]> bytes_;
};

} // namespace Quarantine
