// Text helpers for the store's log lines.
#pragma once

#include <string>

namespace Quarantine {

// An exception text (8-bit, ANSI code page) as a wide string.
std::wstring WidenMessage(const char* text);

} // namespace Quarantine
