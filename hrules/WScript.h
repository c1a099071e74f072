// CheckScriptHost: scripts that a system script host runs from a removable drive
// or next to a freshly written program.
#pragma once

#include "Text.h"

#include <cstdint>
#include <string_view>

namespace HRules {

inline constexpr const char* RemovableScriptThreat = "HIPS:Worm.AutoRun.Script.1";
inline constexpr const char* DownloaderScriptThreat = "HIPS:Downloader.Agent.Script.1";
inline constexpr const char* DownloadedProgramThreat = "HIPS:Trojan.Agent.Win32.1";

// The normalised path is WSCRIPT.EXE or CSCRIPT.EXE in SystemDir or SysWow64Dir.
bool IsScriptHostImage(std::wstring_view normalisedPath);

// Sends its own notices; outcome 1 when it sent at least one, 0 otherwise.
int32_t CheckScriptHost(std::wstring_view commandLine, const TText& relatedPath,
                        uint32_t eventFlags);

} // namespace HRules
