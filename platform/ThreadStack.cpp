#include "ThreadStack.h"

#include <windows.h>

#include <cstdint>

namespace Tavrix {

void ReleaseUnusedStack() noexcept {
    // Kept below the frame: what the calls about to come use anyway.
    constexpr std::uintptr_t Margin = 64u << 10;
    constexpr std::uintptr_t Page = 4096;
    volatile char here = 0;
    MEMORY_BASIC_INFORMATION info{};
    if (::VirtualQuery(const_cast<char*>(&here), &info, sizeof info) == 0) {
        return;
    }
    const auto frame = reinterpret_cast<std::uintptr_t>(&here);
    if (frame < Margin) {
        return;
    }
    const std::uintptr_t high = (frame - Margin) & ~(Page - 1);
    // From the bottom of the stack's reservation up: only pages committed for reading and
    // writing (not the guard page, not what is only reserved).
    for (auto at = reinterpret_cast<std::uintptr_t>(info.AllocationBase); at < high;) {
        if (::VirtualQuery(reinterpret_cast<void*>(at), &info, sizeof info) == 0) {
            return;
        }
        const std::uintptr_t end =
            reinterpret_cast<std::uintptr_t>(info.BaseAddress) + info.RegionSize;
        if (end <= at) {
            return;
        }
        const std::uintptr_t last = end < high ? end : high;
        if (info.State == MEM_COMMIT && info.Protect == PAGE_READWRITE) {
            ::VirtualAlloc(reinterpret_cast<void*>(at), last - at, MEM_RESET, PAGE_READWRITE);
        }
        at = last;
    }
}

} // namespace Tavrix
