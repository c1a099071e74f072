// HandleProcessEvent: the process events behind ProcessEvent and ProcessEventEx.
#pragma once

#include <cstdint>

namespace HRules {

// Result code 1 to 4 for an event about the process at processPath.
int32_t HandleProcessEvent(const wchar_t* processPath, const wchar_t* relatedPath,
                           const wchar_t* commandLine, uint32_t eventFlags);

} // namespace HRules
