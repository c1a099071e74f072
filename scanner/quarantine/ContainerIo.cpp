#include "ContainerIo.h"

#include "QuarantineErrors.h"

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

void XorBuffer(void* buffer, std::size_t count, std::uint8_t key) noexcept {
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    for (std::size_t i = 0; i < count; ++i) {
        bytes[i] ^= key;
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
