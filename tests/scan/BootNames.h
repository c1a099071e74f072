// Name queries that answer the scanner's own boot environment ("korbe", "root"), for
// SetBootEnvironmentQueries: the system's names cannot be chosen by a test.
#pragma once

#include <windows.h>

#include <cwchar>

inline BOOL WINAPI BootComputerName(LPWSTR buffer, LPDWORD) {
    std::wcscpy(buffer, L"korbe");
    return TRUE;
}

inline BOOL WINAPI BootUserName(LPWSTR buffer, LPDWORD) {
    std::wcscpy(buffer, L"root");
    return TRUE;
}
