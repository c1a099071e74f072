// Name queries for SetBootEnvironmentQueries: the scanner's own boot environment
// ("korbe", "root") and an ordinary machine ("office"). The system's names cannot be
// chosen by a test.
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

inline BOOL WINAPI OfficeName(LPWSTR buffer, LPDWORD) {
    std::wcscpy(buffer, L"office");
    return TRUE;
}
