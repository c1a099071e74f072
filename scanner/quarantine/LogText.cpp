#include "LogText.h"

#include <windows.h>

#include <cstring>

namespace Quarantine {

std::wstring WidenMessage(const char* text) {
    const int length = static_cast<int>(std::strlen(text));
    if (length == 0) {
        return {};
    }
    const int units = ::MultiByteToWideChar(CP_ACP, 0, text, length, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, text, length, wide.data(), units);
    return wide;
}

} // namespace Quarantine
