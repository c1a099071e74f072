// The host side of one run: the answers to the two host queries, the callbacks the
// plug-in calls, and the report of every event, query and notice on standard output.
#pragma once

#include "EventFile.h"
#include "PluginBinding.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace HipsHost {

struct THostOptions {
    uint32_t RecordSize = sizeof(THostInterface);
    std::vector<std::wstring> TrustedFiles; // CheckFileTrust answers 1 for these
    std::vector<std::wstring> WhiteList;    // CheckWhiteListEntry answers 1 for these
    // Report the plug-in's debug output lines where they are written, instead of
    // letting them go to a debugger or debug viewer.
    bool ShowDebugOutput = false;
};

// What one event call gave: the export's result and the threat names of the notices
// sent meanwhile, in order.
struct TEventOutcome {
    int32_t Result = 0;
    std::vector<std::string> Threats;
};

// The meaning of a result code of an event of this kind, as the report shows it.
std::wstring_view ResultMeaning(TEventKind kind, int32_t result);

class CHostSession {
public:
    CHostSession(const TPluginExports& plugin, THostOptions options);
    CHostSession(const CHostSession&) = delete;
    CHostSession& operator=(const CHostSession&) = delete;
    ~CHostSession();

    // Registers the callbacks; the plug-in's answer, which is also reported.
    int32_t Init();
    // Sends one event and reports it; `number` counts the events, `line` is its line.
    TEventOutcome Run(const TEvent& event, size_t number, size_t line);

private:
    static int32_t __stdcall OnThreat(const TThreatNotice* notice) noexcept;
    static int32_t __stdcall CheckFileTrust(const wchar_t* path, wchar_t* buffer,
                                            uint32_t capacity) noexcept;
    static uint32_t __stdcall CheckWhiteListEntry(const wchar_t* path) noexcept;
    static long __stdcall OnException(EXCEPTION_POINTERS* exception) noexcept;

    int32_t Send(const TEvent& event) const;
    void Report(const std::wstring& line) const;

    // The callbacks carry no context: they reach the running session through this.
    static CHostSession* s_current;

    const TPluginExports& plugin_;
    THostOptions options_;
    THostInterface record_{};
    std::vector<std::string> threats_; // notices of the event being sent
    void* debugHandler_ = nullptr;     // the vectored handler that takes debug output
};

} // namespace HipsHost
