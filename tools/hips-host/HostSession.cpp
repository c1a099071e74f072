/*
 * Plays the host towards a loaded plug-in: it hands over a record of callbacks, sends events
 * through the exports and prints what happens. Init must come before Run, since it registers the
 * callbacks through which notices and queries arrive. During Run the plug-in may call back into
 * the static functions, which find the session through s_current, print a line and, for threat
 * notices, fill threats_. Run then moves that list into the outcome, beside the result code.
 */
#include "HostSession.h"

#include "Utf8.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

namespace HipsHost {

// Set by the constructor and cleared by the destructor, so only one session may exist at a time;
// the callbacks answer 0 when it is null.
CHostSession* CHostSession::s_current = nullptr;

namespace {

// The pointer borrows from the event's own string and is good only while the event lives
// unchanged.
const wchar_t* Pointer(const std::optional<std::wstring>& text) {
    return text ? text->c_str() : nullptr;
}

std::wstring Quoted(const wchar_t* text) {
    return text == nullptr ? std::wstring(L"<null>") : L"\"" + std::wstring(text) + L"\"";
}

std::wstring Widened(const char* text) {
    if (text == nullptr) {
        return L"<null>";
    }
    std::wstring wide;
    for (const char* c = text; *c != '\0'; ++c) {
        // Each byte becomes one character, without a code page. The step through unsigned char
        // stops sign extension: byte 0xE9 gives 0x00E9, not 0xFFE9.
        wide += static_cast<wchar_t>(static_cast<unsigned char>(*c));
    }
    return wide;
}

// The whole path must match an entry, with case ignored by ordinal rules; there are no folder
// prefixes or wildcards. A null path is in no list.
bool Listed(const std::vector<std::wstring>& list, const wchar_t* path) {
    if (path == nullptr) {
        return false;
    }
    const int length = static_cast<int>(wcslen(path));
    return std::ranges::any_of(list, [&](const std::wstring& entry) {
        return CompareStringOrdinal(entry.c_str(), static_cast<int>(entry.size()), path, length,
                                    TRUE) == CSTR_EQUAL;
    });
}

// OutputDebugStringA and OutputDebugStringW raise these to reach a debugger; the
// first vectored handler sees them before anything else does.
constexpr DWORD DebugPrintAnsi = 0x40010006;
constexpr DWORD DebugPrintWide = 0x4001000A;

std::wstring AnsiText(const char* text, size_t length) {
    if (text == nullptr || length == 0 || length > 65536) {
        return {};
    }
    // The first call only counts the characters, the second fills the string. The length limit
    // above keeps the cast to int exact.
    const int units = MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), nullptr, 0);
    std::wstring wide(static_cast<size_t>(units > 0 ? units : 0), L'\0');
    if (units > 0) {
        MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), wide.data(), units);
    }
    return wide;
}

// The text without its terminating zero and line end.
std::wstring DebugLine(std::wstring text) {
    // The length that comes with the debug exception counts the terminating zero, so a text ending
    // in "\r\n\0" has all three taken off here.
    while (!text.empty() &&
           (text.back() == L'\0' || text.back() == L'\n' || text.back() == L'\r')) {
        text.pop_back();
    }
    return text;
}

} // namespace

// Code 3 reads differently for registry and process events, and network events know only 0. For
// the other kinds 0 is an unknown code.
std::wstring_view ResultMeaning(TEventKind kind, int32_t result) {
    const bool registry = kind == TEventKind::Reg || kind == TEventKind::RegEx;
    const bool process = kind == TEventKind::Proc || kind == TEventKind::ProcEx;
    if (!registry && !process) {
        return result == 0 ? L"not examined" : L"unknown code";
    }
    switch (result) {
    case 1:
        return L"nothing found";
    case 2:
        return L"white-listed";
    case 3:
        return registry ? L"rule matched, no notice" : L"rule matched, notices sent";
    case 4:
        return L"threat";
    default:
        return L"unknown code";
    }
}

CHostSession::CHostSession(const TPluginExports& plugin, THostOptions options)
    : plugin_(plugin), options_(std::move(options)) {
    // Set before the handler is added, because OnException reads it. The 1 puts the handler first
    // in the chain. The exports are held by reference, so the plug-in object must outlive the
    // session.
    s_current = this;
    if (options_.ShowDebugOutput) {
        debugHandler_ = AddVectoredExceptionHandler(1, &OnException);
    }
}

CHostSession::~CHostSession() {
    // The handler goes before s_current is cleared, so it does not stay registered for a session
    // that is gone.
    if (debugHandler_ != nullptr) {
        RemoveVectoredExceptionHandler(debugHandler_);
    }
    s_current = nullptr;
}

int32_t CHostSession::Init() {
    // The record is a member, so the address given to the plug-in stays good for the session's
    // whole life. Its size comes from the options, which lets a run announce a size other than the
    // real one.
    record_ = THostInterface{options_.RecordSize, &OnThreat, &CheckFileTrust, &CheckWhiteListEntry};
    const int32_t accepted = plugin_.InitLibrary(&record_);
    Report(L"init " + std::to_wstring(accepted));
    return accepted;
}

TEventOutcome CHostSession::Run(const TEvent& event, size_t number, size_t line) {
    Report(L"event " + std::to_wstring(number) + L" (line " + std::to_wstring(line) + L"): " +
           event.Verb);
    // Drops notices that arrived outside an event, such as during Init, so that the outcome holds
    // those of this event only.
    threats_.clear();
    TEventOutcome outcome;
    outcome.Result = Send(event);
    outcome.Threats = std::move(threats_);
    // A moved-from vector has no promised content; clearing it gives a known empty list.
    threats_.clear();
    Report(L"  result " + std::to_wstring(outcome.Result) + L" (" +
           std::wstring(ResultMeaning(event.Kind, outcome.Result)) + L")");
    return outcome;
}

int32_t CHostSession::Send(const TEvent& event) const {
    const wchar_t* a = Pointer(event.Text[0]);
    const wchar_t* b = Pointer(event.Text[1]);
    const wchar_t* c = Pointer(event.Text[2]);
    const uint32_t n = event.Number;
    switch (event.Kind) {
    case TEventKind::Reg:
        // The number is passed as signed here, so 0xFFFFFFFF arrives as -1, while process events
        // pass it unsigned. The arguments an event line cannot set are sent as zeros.
        return plugin_.RegEvent(a, b, c, static_cast<int32_t>(n));
    case TEventKind::RegEx:
        return plugin_.RegEventEx(a, b, c, static_cast<int32_t>(n), 0, 0, 0, 0, 0);
    case TEventKind::Proc:
        return plugin_.ProcessEvent(a, b, c, n, 0, 0);
    case TEventKind::ProcEx:
        return plugin_.ProcessEventEx(a, b, c, n, 0, 0, 0, 0, 0, 0, 0);
    case TEventKind::NetConnect:
        return plugin_.NetConnectEvent(0, 0, 0, 0, 0, 0, 0, 0);
    case TEventKind::NetData:
        return plugin_.NetProtocolData(0, 0, 0, 0, 0, 0, 0);
    }
    return 0;
}

void CHostSession::Report(const std::wstring& line) const {
    // Goes to the handle at once, without a buffer in this process, so the lines stand in the
    // order of the calls and those already written remain if the plug-in crashes.
    WriteStd(STD_OUTPUT_HANDLE, ToUtf8(line) + "\n");
}

// No exception may leave a callback: it is noexcept, so one would end the process. A null threat
// name is printed as "<null>" but recorded as an empty string, which keeps one entry per notice.
int32_t __stdcall CHostSession::OnThreat(const TThreatNotice* notice) noexcept {
    try {
        if (s_current != nullptr && notice != nullptr) {
            s_current->Report(L"  notice " + Quoted(notice->ObjectPath) + L" " +
                              Widened(notice->ThreatName) + L" kind " +
                              std::to_wstring(notice->NoticeKind));
            s_current->threats_.emplace_back(notice->ThreatName != nullptr ? notice->ThreatName
                                                                           : "");
        }
    } catch (...) {
    }
    return 0;
}

int32_t __stdcall CHostSession::CheckFileTrust(const wchar_t* path, wchar_t* buffer,
                                               uint32_t capacity) noexcept {
    try {
        if (s_current == nullptr) {
            return 0;
        }
        const bool trusted = Listed(s_current->options_.TrustedFiles, path);
        s_current->Report(L"  query CheckFileTrust " + Quoted(path) + L" capacity " +
                          std::to_wstring(capacity) + L" -> " + (trusted ? L"1" : L"0"));
        // The plug-in gets an empty string rather than whatever its buffer held before. With a
        // capacity of 0 nothing may be written.
        if (buffer != nullptr && capacity > 0) {
            buffer[0] = L'\0';
        }
        return trusted ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

long __stdcall CHostSession::OnException(EXCEPTION_POINTERS* exception) noexcept {
    try {
        const EXCEPTION_RECORD* record = exception->ExceptionRecord;
        const DWORD code = record->ExceptionCode;
        // Every exception but the two debug print codes is passed on untouched. The parameter
        // count is checked before the two slots below are read: the text's length, then its
        // address.
        if ((code != DebugPrintAnsi && code != DebugPrintWide) || record->NumberParameters < 2 ||
            s_current == nullptr) {
            return EXCEPTION_CONTINUE_SEARCH;
        }
        const size_t length = record->ExceptionInformation[0];
        const ULONG_PTR text = record->ExceptionInformation[1];
        std::wstring line;
        if (code == DebugPrintWide) {
            const wchar_t* wide = reinterpret_cast<const wchar_t*>(text);
            line = wide != nullptr && length <= 65536 ? std::wstring(wide, length) : L"";
        } else {
            line = AnsiText(reinterpret_cast<const char*>(text), length);
        }
        s_current->Report(L"  debug " + DebugLine(std::move(line)));
    } catch (...) {
    }
    // Taken: as when a debugger has shown the line.
    return EXCEPTION_CONTINUE_EXECUTION;
}

// Answers like CheckFileTrust but from the white list and without a buffer; a failure while
// answering counts as not listed.
uint32_t __stdcall CHostSession::CheckWhiteListEntry(const wchar_t* path) noexcept {
    try {
        if (s_current == nullptr) {
            return 0;
        }
        const bool listed = Listed(s_current->options_.WhiteList, path);
        s_current->Report(L"  query CheckWhiteListEntry " + Quoted(path) + L" -> " +
                          (listed ? L"1" : L"0"));
        return listed ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

} // namespace HipsHost
