// Whether the scanner runs inside its own boot environment: the computer name
// "korbe" with the user name "root", or either name unreadable.
#pragma once

#include <windows.h>

// Shape of GetComputerNameW and GetUserNameW.
using NameQuery = BOOL(WINAPI*)(LPWSTR buffer, LPDWORD size);

bool IsBootEnvironment() noexcept;

// The same test with the two queries supplied by the caller.
bool IsBootEnvironment(NameQuery computerName, NameQuery userName) noexcept;

// Replaces the queries that IsBootEnvironment() uses; null restores the system's.
// Only tests call this: the system cannot be made to answer chosen names.
void SetBootEnvironmentQueries(NameQuery computerName, NameQuery userName) noexcept;
