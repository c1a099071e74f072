// The three exports that a stand-in engine must have and the program never calls.
#include <CoreApi.h>

extern "C" {

std::int32_t WINAPI CoreOptions(std::int32_t, std::int32_t, std::uint32_t*) noexcept {
    return 0;
}

std::int32_t WINAPI CoreMScan(std::int32_t, const void*, std::uint32_t, char*) noexcept {
    return 0;
}

std::int32_t WINAPI CoreRScan(std::int32_t) noexcept {
    return 0;
}

} // extern "C"
