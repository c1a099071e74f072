// CheckCmdLine: the command interpreter told to run a freshly written program.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace HRules {

inline constexpr const char* HiddenRunThreat = "HIPS:Trojan.HiddenRun.Win32.1";

// The normalised path is CMD.EXE in SystemDir or SysWow64Dir.
bool IsCommandInterpreterImage(const std::wstring& normalisedPath);

// Sends its own notice; outcome 1 when it sent one, 0 otherwise.
int32_t CheckCmdLine(std::wstring_view commandLine, const std::wstring& relatedPath,
                     uint32_t eventFlags);

} // namespace HRules
