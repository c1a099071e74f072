// The built-in white list of system processes.
#pragma once

#include <cstdint>
#include <string_view>

namespace HRules {

struct WhiteNamesType {
    std::wstring_view Name;
    int32_t Place; // 1: directly in SystemDir or SysWow64Dir; no other value matches
};

inline constexpr WhiteNamesType WhiteNames[] = {
    {L"SVCHOST.EXE", 1},  {L"LSASS.EXE", 1}, {L"CSRSS.EXE", 1},
    {L"SERVICES.EXE", 1}, {L"SMSS.EXE", 1},  {L"WINLOGON.EXE", 1},
};

bool IsWhiteListedProcess(std::wstring_view path);

} // namespace HRules
