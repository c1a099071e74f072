/*
 * Plays the host's side for the library under test and builds the files that the tests use. The
 * callbacks are static and receive no context pointer, so they reach their state through the
 * single object from Host::Current. They log to one list in order of arrival, which tests compare
 * whole; Reset must therefore run between cases.
 */
#include "PluginHost.h"

#include "TestSupport.h"

#include <stdexcept>

namespace HRulesTest {

namespace {

// The day is subtracted while the value is still local time, and only then converted to UTC, so
// yesterday stays at 12:00 even across a clock change. FILETIME counts 100 ns units, so a day is
// 864,000,000,000, and month ends need no special care.
FILETIME LocalNoon(Day day) {
    SYSTEMTIME local{};
    GetLocalTime(&local);
    local.wHour = 12;
    local.wMinute = local.wSecond = local.wMilliseconds = 0;
    FILETIME time{};
    SystemTimeToFileTime(&local, &time);
    if (day == Day::Yesterday) {
        ULARGE_INTEGER value{{time.dwLowDateTime, time.dwHighDateTime}};
        value.QuadPart -= 24ULL * 3600 * 10'000'000;
        time = {value.LowPart, value.HighPart};
    }
    SYSTEMTIME noon{};
    SYSTEMTIME utc{};
    FILETIME result{};
    FileTimeToSystemTime(&time, &noon);
    TzSpecificLocalTimeToSystemTime(nullptr, &noon, &utc);
    SystemTimeToFileTime(&utc, &result);
    return result;
}

} // namespace

Plugin::Plugin() {
    std::wstring error;
    library_ = HipsHost::CPlugin::Load(TestSupport::ModuleDir() + L"hrules.dll", error);
    if (!library_) {
        throw std::runtime_error(TestSupport::Narrow(error));
    }
    // Copies the exports into the base part, so tests call them as members; they are usable only
    // while library_ keeps the module loaded.
    static_cast<HipsHost::TPluginExports&>(*this) = library_->Exports();
}

Plugin::~Plugin() = default;

Host& Host::Current() {
    static Host host;
    return host;
}

void Host::Reset() {
    calls.clear();
    notices.clear();
    trusted.clear();
    whiteList.clear();
    whiteListAnswer = 1;
    badTrustBuffers = 0;
}

// The structure is always filled whole, whatever size it claims. With size 8 the query pointers
// are present, so a library that ignored the size would be caught calling them.
THostInterface Host::Record(uint32_t size, bool withOnThreat) const {
    return THostInterface{size, withOnThreat ? &OnThreat : nullptr, &CheckFileTrust,
                          &CheckWhiteListEntry};
}

int32_t __stdcall Host::OnThreat(const TThreatNotice* notice) noexcept {
    try {
        Host& host = Current();
        // If either pointer is null, both texts become placeholders, since a string cannot be
        // built from null.
        const bool complete = notice->ObjectPath != nullptr && notice->ThreatName != nullptr;
        host.notices.emplace_back(complete ? notice->ObjectPath : L"<null>",
                                  complete ? notice->ThreatName : "<null>");
        const auto& [path, threat] = host.notices.back();
        // An unexpected kind adds a suffix, so the entry no longer equals the plain Notice text
        // that tests compare with.
        host.calls.push_back(Notice(path, threat) +
                             (notice->NoticeKind == HRules::NoticeKindThreat
                                  ? L""
                                  : L" | kind " + std::to_wstring(notice->NoticeKind)));
    } catch (...) {
    }
    return 0;
}

int32_t __stdcall Host::CheckFileTrust(const wchar_t* path, wchar_t* buffer,
                                       uint32_t capacity) noexcept {
    try {
        Host& host = Current();
        // A null buffer or wrong capacity counts as bad without the buffer being read.
        bool zeroed = capacity == HRules::TrustBufferCapacity && buffer != nullptr;
        for (uint32_t i = 0; zeroed && i < capacity; ++i) {
            zeroed = buffer[i] == L'\0';
        }
        host.badTrustBuffers += zeroed ? 0 : 1;
        host.calls.push_back(L"trust " + std::wstring(path));
        return host.trusted.count(path) != 0 ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

uint32_t __stdcall Host::CheckWhiteListEntry(const wchar_t* path) noexcept {
    try {
        Host& host = Current();
        host.calls.push_back(L"white " + std::wstring(path));
        return host.whiteList.count(path) != 0 ? host.whiteListAnswer : 0;
    } catch (...) {
        return 0;
    }
}

std::wstring Notice(const std::wstring& path, const std::string& threat) {
    return L"notice " + path + L" | " + std::wstring(threat.begin(), threat.end());
}

void MakeFile(const std::wstring& path, Day day) {
    TestSupport::WriteBytes(path, "MZ");
    // The time is set after the content, because writing would move it to now.
    HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        throw std::runtime_error("cannot open " + TestSupport::Narrow(path));
    }
    const FILETIME written = LocalNoon(day);
    const BOOL ok = SetFileTime(file, nullptr, nullptr, &written);
    CloseHandle(file);
    if (!ok) {
        throw std::runtime_error("cannot set the time of " + TestSupport::Narrow(path));
    }
}

void MakeFolder(const std::wstring& path) {
    if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        throw std::runtime_error("cannot create " + TestSupport::Narrow(path));
    }
}

// Changes only the letters a to z, whatever the locale.
std::wstring Upper(std::wstring text) {
    for (wchar_t& c : text) {
        if (c >= L'a' && c <= L'z') {
            c = static_cast<wchar_t>(c - L'a' + L'A');
        }
    }
    return text;
}

} // namespace HRulesTest
