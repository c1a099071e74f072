// Fixed keys and values that particular malware families or system hijacks write.
#pragma once

#include "RegistryKey.h"
#include "hrules_Common.h"

#include <cstdint>
#include <string_view>

namespace HRules::BlackRegistry {

// One row of the tables below; it owns nothing, as its texts are string literals.
struct TBlackReg {
    std::wstring_view Key;       // upper case, ending with "\"
    std::wstring_view ValueName; // upper case, or "*" for any value
    // 1 or 2 in these tables, handed on unchanged in the outcome.
    int32_t Verdict;
    // A literal with static lifetime, so an outcome can keep the pointer after the lookup.
    const char* ThreatName;
};

// Keys after the user's security identifier.
inline constexpr TBlackReg UserKeys[] = {
    {L"\\SOFTWARE\\LOCKY\\", L"*", 2, "HIPS:Trojan.Locky.Win32.1"},
    {L"\\SOFTWARE\\XXXSYS\\", L"*", 2, "HIPS:Trojan.Bitman.Win32.1"},
    {L"\\SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\EXPLORER\\ADVANCED\\", L"SHOWSUPERHIDDEN", 1,
     "HIPS:Worm.Vobfus.Win32.1"},
    {L"\\SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\POLICIES\\SYSTEM\\", L"DISABLETASKMGR", 1,
     "HIPS:Trojan.HookSystem.Win32.6"},
    {L"\\SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\POLICIES\\SYSTEM\\", L"DISABLEREGISTRYTOOLS",
     1, "HIPS:Trojan.HookSystem.Win32.7"},
    {L"\\SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\POLICIES\\SYSTEM\\", L"ENABLELUA", 1,
     "HIPS:Trojan.HookSystem.Win32.8"},
};

// Full paths from \REGISTRY\MACHINE on. WINLOGON's USERINIT value is also listed in the auto-run
// table, with verdict 2. HandleRegEvent asks that table first for operations 2 and 3, so the row
// here, with verdict 1, answers when the auto-run test does not hold, and for operations 4 and 5.
inline constexpr TBlackReg MachineKeys[] = {
    {L"\\REGISTRY\\MACHINE\\SOFTWARE\\CLASSES\\EXEFILE\\SHELL\\OPEN\\COMMAND\\", L"*", 1,
     "HIPS:Trojan.HookSystem.Win32.1"},
    {L"\\REGISTRY\\MACHINE\\SOFTWARE\\MICROSOFT\\WINDOWS NT\\CURRENTVERSION\\WINLOGON\\", L"SHELL",
     1, "HIPS:Trojan.HookSystem.Win32.2"},
    {L"\\REGISTRY\\MACHINE\\SOFTWARE\\MICROSOFT\\WINDOWS NT\\CURRENTVERSION\\WINLOGON\\",
     L"USERINIT", 1, "HIPS:Trojan.HookSystem.Win32.3"},
    {L"\\REGISTRY\\MACHINE\\SOFTWARE\\XWCMT\\", L"*", 2, "HIPS:Trojan.Kovter.Win32.1"},
    {L"\\REGISTRY\\MACHINE\\SOFTWARE\\MICROSOFT\\WINDOWS NT\\CURRENTVERSION\\WINLOGON\\",
     L"SFCSCAN", 1, "HIPS:Trojan.HookSystem.Win32.4"},
    {L"\\REGISTRY\\MACHINE\\SOFTWARE\\WOW6432NODE\\MICROSOFT\\WINDOWS "
     L"NT\\CURRENTVERSION\\WINLOGON\\",
     L"SFCDISABLE", 1, "HIPS:Trojan.HookSystem.Win32.5"},
};

// Gives the matching row's verdict and threat name, or the empty outcome without a match. It takes
// no process path, so white-listed programs have to be sorted out by the caller beforehand.
TRuleOutcome CheckBlackRegistry(const TRegistryTarget& target);

} // namespace HRules::BlackRegistry
