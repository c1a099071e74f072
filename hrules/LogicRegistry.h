// HandleRegEvent: the registry events behind RegEvent and RegEventEx.
#pragma once

#include <cstdint>

namespace HRules {

// Result code 1 to 4 for a process acting on a registry value.
int32_t HandleRegEvent(const wchar_t* processPath, const wchar_t* keyPath, const wchar_t* valueName,
                       int32_t operation);

} // namespace HRules
