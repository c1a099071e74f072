// The host side of one run: the answers to the two host queries, the callbacks the
// plug-in calls, and the report of every event, query and notice on standard output.
#pragma once

#include "EventFile.h"
#include "PluginBinding.h"

#include <cstdint>
#include <string>
#include <vector>

namespace HipsHost {

struct THostOptions {
    uint32_t RecordSize = sizeof(THostInterface);
    std::vector<std::wstring> TrustedFiles; // CheckFileTrust answers 1 for these
    std::vector<std::wstring> WhiteList;    // CheckWhiteListEntry answers 1 for these
};

class CHostSession {
public:
    CHostSession(const TPluginExports& plugin, THostOptions options);
    CHostSession(const CHostSession&) = delete;
    CHostSession& operator=(const CHostSession&) = delete;
    ~CHostSession();

    // Registers the callbacks; the plug-in's answer, which is also reported.
    int32_t Init();
    // Sends one event and reports it; `number` counts the events, `line` is its line.
    void Run(const TEvent& event, size_t number, size_t line);

private:
    static int32_t __stdcall OnThreat(const TThreatNotice* notice) noexcept;
    static int32_t __stdcall CheckFileTrust(const wchar_t* path, wchar_t* buffer,
                                            uint32_t capacity) noexcept;
    static uint32_t __stdcall CheckWhiteListEntry(const wchar_t* path) noexcept;

    int32_t Send(const TEvent& event) const;
    void Report(const std::wstring& line) const;

    // The callbacks carry no context: they reach the running session through this.
    static CHostSession* s_current;

    const TPluginExports& plugin_;
    THostOptions options_;
    THostInterface record_{};
};

} // namespace HipsHost
