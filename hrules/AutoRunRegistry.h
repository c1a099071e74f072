// Start-up keys that count when the acting program looks freshly dropped or lives
// outside the usual program folders.
#pragma once

#include "RegistryKey.h"
#include "hrules_Common.h"

#include <cstdint>
#include <string_view>

namespace HRules::AutoRunRegistry {

// Kind 1: the acting program was written today and is not trusted.
// Kind 2: as kind 1, or it lies outside the program and system folders and is not trusted.
inline constexpr int32_t KindFreshProgram = 1;
inline constexpr int32_t KindFreshOrStrayProgram = 2;

struct TBlackReg {
    int32_t Kind;
    std::wstring_view Key;
    std::wstring_view ValueName;
    int32_t Verdict;
    const char* ThreatName;
};

inline constexpr TBlackReg UserKeys[] = {
    {KindFreshProgram, L"\\SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\RUN\\", L"*", 2,
     "HIPS:Trojan.AutoRunUSER.Win32.1"},
    {KindFreshProgram, L"\\SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\RUNONCE\\", L"*", 2,
     "HIPS:Trojan.AutoRunUSER.Win32.2"},
};

inline constexpr TBlackReg MachineKeys[] = {
    {KindFreshProgram, L"\\REGISTRY\\MACHINE\\SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\RUN\\",
     L"*", 2, "HIPS:Trojan.AutoRunSYS.Win32.1"},
    {KindFreshProgram,
     L"\\REGISTRY\\MACHINE\\SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\RUNONCE\\", L"*", 2,
     "HIPS:Trojan.AutoRunSYS.Win32.2"},
    {KindFreshOrStrayProgram, L"\\REGISTRY\\MACHINE\\SOFTWARE\\MICROSOFT\\SECURITY CENTER\\", L"*",
     2, "HIPS:Trojan.Agent3.Win32.1"},
    {KindFreshOrStrayProgram,
     L"\\REGISTRY\\MACHINE\\SOFTWARE\\MICROSOFT\\WINDOWS NT\\CURRENTVERSION\\WINLOGON\\",
     L"USERINIT", 2, "HIPS:Trojan.Agent3.Win32.2"},
};

TRuleOutcome CheckAutoRunRegistry(const TText& processPath, const TRegistryTarget& target);

} // namespace HRules::AutoRunRegistry
