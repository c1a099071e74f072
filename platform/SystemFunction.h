// A function of a system library, looked up when it is first needed: a program that never
// calls it never maps the library, nor what the library maps in turn (under Wine the shell
// library alone brings the window, drawing and font libraries, several MB resident).
#pragma once

#include <windows.h>

namespace Tavrix {

// The address of `name` in the system library `library` (a file name, loaded from the
// system folder and kept for the rest of the run); nullptr when either is missing.
FARPROC SystemProc(const wchar_t* library, const char* name) noexcept;

template <typename Function>
Function SystemFunction(const wchar_t* library, const char* name) noexcept {
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(SystemProc(library, name)));
}

} // namespace Tavrix
