// Threat names as the engine hands them over: 8-bit text in the ANSI code page.
#pragma once

#include <CoreApi.h>

#include <string>

namespace AvCore {

// The name in the scanner's buffer: up to its first NUL, and never past its 64 bytes
// (an engine may fill it without a terminator). Unconvertible text yields "".
std::wstring ThreatNameFromBuffer(const char (&buffer)[Quorin::ThreatNameSize]);

// A NUL-terminated name passed with a notification; null or unconvertible yields "".
std::wstring ThreatNameFromString(const char* name);

} // namespace AvCore
