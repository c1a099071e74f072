// A test host for hrules.dll: the library loaded through its exports, callbacks that
// record every notice and query in order, and files the rules look at.
#pragma once

#include "PluginBinding.h"
#include "UTypes.h"

#include <windows.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace HRulesTest {

// hrules.dll from beside the test program with all seven exports bound; unloaded
// when the object goes away.
class Plugin : public HipsHost::TPluginExports {
public:
    Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;
    ~Plugin();

private:
    std::unique_ptr<HipsHost::CPlugin> library_;
};

// The host side: what the callbacks answer and what they saw. Entries read
// "notice PATH | THREAT | KIND", "trust PATH" and "white PATH".
class Host {
public:
    static Host& Current();

    void Reset();
    // A record of `size` bytes with the three callbacks (OnThreat left out if asked).
    THostInterface Record(uint32_t size, bool withOnThreat = true) const;

    std::vector<std::wstring> calls;
    // The notices alone: object path and threat name.
    std::vector<std::pair<std::wstring, std::string>> notices;
    std::set<std::wstring> trusted;   // CheckFileTrust answers 1
    std::set<std::wstring> whiteList; // CheckWhiteListEntry answers whiteListAnswer
    uint32_t whiteListAnswer = 1;
    // Trust queries whose buffer was not 1025 zeroed characters.
    int badTrustBuffers = 0;

private:
    static int32_t __stdcall OnThreat(const TThreatNotice* notice) noexcept;
    static int32_t __stdcall CheckFileTrust(const wchar_t* path, wchar_t* buffer,
                                            uint32_t capacity) noexcept;
    static uint32_t __stdcall CheckWhiteListEntry(const wchar_t* path) noexcept;
};

std::wstring Notice(const std::wstring& path, const std::string& threat);

enum class Day { Today, Yesterday };

// Creates a small file whose last-write time falls on `day` (local time).
void MakeFile(const std::wstring& path, Day day);
void MakeFolder(const std::wstring& path);

// Upper case of the ASCII letters, as the rules report normalised paths.
std::wstring Upper(std::wstring text);

} // namespace HRulesTest
