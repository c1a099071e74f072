#include "HostSession.h"

#include "Utf8.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

namespace HipsHost {

CHostSession* CHostSession::s_current = nullptr;

namespace {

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
        wide += static_cast<wchar_t>(static_cast<unsigned char>(*c));
    }
    return wide;
}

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

} // namespace

CHostSession::CHostSession(const TPluginExports& plugin, THostOptions options)
    : plugin_(plugin), options_(std::move(options)) {
    s_current = this;
}

CHostSession::~CHostSession() {
    s_current = nullptr;
}

int32_t CHostSession::Init() {
    record_ = THostInterface{options_.RecordSize, &OnThreat, &CheckFileTrust, &CheckWhiteListEntry};
    const int32_t accepted = plugin_.InitLibrary(&record_);
    Report(L"init " + std::to_wstring(accepted));
    return accepted;
}

void CHostSession::Run(const TEvent& event, size_t number, size_t line) {
    Report(L"event " + std::to_wstring(number) + L" (line " + std::to_wstring(line) + L"): " +
           event.Verb);
    Report(L"  result " + std::to_wstring(Send(event)));
}

int32_t CHostSession::Send(const TEvent& event) const {
    const wchar_t* a = Pointer(event.Text[0]);
    const wchar_t* b = Pointer(event.Text[1]);
    const wchar_t* c = Pointer(event.Text[2]);
    const uint32_t n = event.Number;
    switch (event.Kind) {
    case TEventKind::Reg:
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
    WriteStd(STD_OUTPUT_HANDLE, ToUtf8(line) + "\n");
}

int32_t __stdcall CHostSession::OnThreat(const TThreatNotice* notice) noexcept {
    try {
        if (s_current != nullptr && notice != nullptr) {
            s_current->Report(L"  notice " + Quoted(notice->ObjectPath) + L" " +
                              Widened(notice->ThreatName) + L" kind " +
                              std::to_wstring(notice->NoticeKind));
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
        if (buffer != nullptr && capacity > 0) {
            buffer[0] = L'\0';
        }
        return trusted ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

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
