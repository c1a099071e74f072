#include "ThreatName.h"

#include <windows.h>

#include <cstring>

namespace AvCore {
namespace {

std::wstring FromAnsi(const char* text, std::size_t length) {
    if (length == 0) {
        return {};
    }
    const int bytes = static_cast<int>(length);
    const int chars = ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, bytes, nullptr, 0);
    if (chars <= 0) {
        return {};
    }
    std::wstring wide(static_cast<std::size_t>(chars), L'\0');
    if (::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, bytes, wide.data(), chars) !=
        chars) {
        return {};
    }
    return wide;
}

} // namespace

std::wstring ThreatNameFromBuffer(const char (&buffer)[Quorin::ThreatNameSize]) {
    const void* end = std::memchr(buffer, '\0', Quorin::ThreatNameSize);
    const std::size_t length =
        end ? static_cast<std::size_t>(static_cast<const char*>(end) - buffer)
            : Quorin::ThreatNameSize;
    return FromAnsi(buffer, length);
}

std::wstring ThreatNameFromString(const char* name) {
    return name ? FromAnsi(name, std::strlen(name)) : std::wstring();
}

} // namespace AvCore
