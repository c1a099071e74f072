// CheckCmdLine: the command interpreter told to run a freshly written program.
#pragma once

#include "Text.h"

#include <cstdint>
#include <string_view>

namespace HRules {

inline constexpr const char* HiddenRunThreat = "HIPS:Trojan.HiddenRun.Win32.1";

// The normalised path is CMD.EXE in SystemDir or SysWow64Dir.
bool IsCommandInterpreterImage(std::wstring_view normalisedPath);

// Sends its own notice; outcome 1 when it sent one, 0 otherwise.
int32_t CheckCmdLine(std::wstring_view commandLine, const TText& relatedPath, uint32_t eventFlags);

} // namespace HRules
