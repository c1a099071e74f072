#include "BasesFolder.h"

#include <windows.h>

std::wstring GetBasesFolder() {
    // Grows the buffer rather than cutting a long path short: a truncated path would
    // name another folder and the engine would be loaded from there.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD size = static_cast<DWORD>(path.size());
        DWORD length = GetModuleFileNameW(nullptr, path.data(), size);
        if (length == 0) {
            return {};
        }
        if (length < size) {
            path.resize(length);
            break;
        }
        if (size >= 32768) {
            return {};
        }
        path.resize(size * 2);
    }
    size_t slash = path.rfind(L'\\');
    path.resize(slash == std::wstring::npos ? 0 : slash + 1);
    return path + L"Bases";
}
