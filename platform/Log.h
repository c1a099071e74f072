// Diagnostic log: one line per event on the process's wide standard output,
// "[DEBUG] " or "[WARN] " + message + line feed; no time stamp, no flush.
#pragma once

#include <string_view>

namespace Tavrix {

void LogDebug(std::wstring_view message) noexcept;
void LogWarn(std::wstring_view message) noexcept;

} // namespace Tavrix
