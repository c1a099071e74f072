// The six folders InitLibrary captures, the tables of malicious and misplaced
// system program names, and FilterProcessName over them.
#pragma once

#include "hrules_Common.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace HRules {

// Each in normalised form, exactly as its source returned it; empty until captured.
struct TCapturedFolders {
    std::wstring SystemDir;
    std::wstring WindowsDir;
    std::wstring SysWow64Dir;
    std::wstring AllUsersDir;
    std::wstring ProfilesDir;
    std::wstring ProgramFilesDir;
};

const TCapturedFolders& CapturedFolders() noexcept;
// Reads the six folders afresh; ProfilesDir keeps its value when its source fails.
void CaptureFolders();

struct MalNamesType {
    std::wstring_view Name;
    int32_t Verdict;
    const char* ThreatName;
};

// Look-alike names, wherever the image lies.
inline constexpr MalNamesType MalNames[] = {
    {L"SVCH0ST.EXE", 2, "HIPS:Trojan.Generic1.Win32.1"},
    {L"SYSTEM.COM", 2, "HIPS:Trojan.Generic1.Win32.2"},
    {L"SCVHOST.COM", 2, "HIPS:Trojan.Generic1.Win32.3"},
    {L"CTFMON.COM", 2, "HIPS:Trojan.Generic1.Win32.4"},
    {L"SCVHOST.EXE", 2, "HIPS:Trojan.Generic1.Win32.5"},
    {L"SDRA64.EXE", 2, "HIPS:Trojan.Generic1.Win32.6"},
    {L"NEW FOLDER.EXE", 2, "HIPS:Trojan.Generic1.Win32.7"},
    {L"SVHOST.EXE", 2, "HIPS:Trojan.Generic1.Win32.8"},
    {L"SVCHOSS.EXE", 2, "HIPS:Trojan.Generic1.Win32.9"},
    {L"WINDOWSUPDATE.EXE", 2, "HIPS:Trojan.Generic1.Win32.10"},
    {L"RECYCLER.EXE", 2, "HIPS:Trojan.Generic1.Win32.11"},
    {L"SVCHOST..EXE", 2, "HIPS:Trojan.Generic1.Win32.12"},
};

// Where a system program belongs; its row matches when the image lies elsewhere.
inline constexpr int32_t PlaceSystemDirs = 1;  // SystemDir or SysWow64Dir
inline constexpr int32_t PlaceWindowsDir = 2;  // WindowsDir
inline constexpr int32_t PlaceWindowsDirs = 3; // WindowsDir, SystemDir or SysWow64Dir

struct SysNamesType {
    std::wstring_view Name;
    int32_t Place;
    int32_t Verdict;
    const char* ThreatName;
};

inline constexpr SysNamesType SysNames[] = {
    {L"SVCHOST.EXE", PlaceSystemDirs, 2, "HIPS:Trojan.Generic2.Win32.1"},
    {L"LSASS.EXE", PlaceSystemDirs, 2, "HIPS:Trojan.Generic2.Win32.2"},
    {L"CSRSS.EXE", PlaceSystemDirs, 2, "HIPS:Trojan.Generic2.Win32.3"},
    {L"SERVICES.EXE", PlaceSystemDirs, 2, "HIPS:Trojan.Generic2.Win32.4"},
    {L"SMSS.EXE", PlaceSystemDirs, 2, "HIPS:Trojan.Generic2.Win32.5"},
    {L"WINLOGON.EXE", PlaceSystemDirs, 2, "HIPS:Trojan.Generic2.Win32.6"},
    {L"IGFXPERS.EXE", PlaceSystemDirs, 2, "HIPS:Trojan.Generic2.Win32.7"},
    {L"SPOOLSV.EXE", PlaceSystemDirs, 2, "HIPS:Trojan.Generic2.Win32.8"},
    {L"TASKHOST.EXE", PlaceSystemDirs, 2, "HIPS:Trojan.Generic2.Win32.9"},
    {L"WININIT.EXE", PlaceSystemDirs, 2, "HIPS:Trojan.Generic2.Win32.10"},
    {L"EXPLORER.EXE", PlaceWindowsDirs, 2, "HIPS:Trojan.Generic2.Win32.11"},
};

// A program directly in AllUsersDir, ProfilesDir or ProgramFilesDir.
inline constexpr const char* SharedFolderThreat = "HIPS:Trojan.Generic3.Win32.1";

TRuleOutcome FilterProcessName(std::wstring_view path);

} // namespace HRules
