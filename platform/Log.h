// Diagnostic log: one line per event on the process's wide standard output,
// "[DEBUG] " or "[WARN] " + message + line feed; no time stamp, no flush.
// A library loaded by a program that has a log of its own hands its lines to a sink
// instead, so that they reach the program's log like the program's own lines.
#pragma once

#include <string_view>

namespace Tavrix {

enum class LogLevel { Debug = 0, Warn = 1 };

void LogDebug(std::wstring_view message) noexcept;
void LogWarn(std::wstring_view message) noexcept;
void Log(LogLevel level, std::wstring_view message) noexcept;

// Receives each line's level and message (no prefix, no line feed, NUL-terminated)
// in place of standard output; null gives the lines back to standard output. The sink
// must not throw.
using LogSink = void (*)(LogLevel level, const wchar_t* message);
void SetLogSink(LogSink sink) noexcept;

} // namespace Tavrix
