#include "SystemFunction.h"

#include <string>

namespace Tavrix {

FARPROC SystemProc(const wchar_t* library, const char* name) noexcept {
    try {
        // From the system folder by its full path: never a file of that name planted in
        // the program's or the current folder.
        wchar_t folder[MAX_PATH] = {};
        const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
        if (length == 0 || length >= MAX_PATH) {
            return nullptr;
        }
        const std::wstring path = std::wstring(folder, length) + L'\\' + library;
        HMODULE module = ::GetModuleHandleW(path.c_str());
        if (module == nullptr) {
            module = ::LoadLibraryW(path.c_str());
        }
        return module == nullptr ? nullptr : ::GetProcAddress(module, name);
    } catch (...) {
        return nullptr;
    }
}

} // namespace Tavrix
