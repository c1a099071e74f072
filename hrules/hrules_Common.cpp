/*
 * Keeps the host's registered functions in one module-wide record and wraps the calls to them, so
 * that a function the host did not supply gives a neutral answer: 0 from a query, no notice from
 * SendThreatNotice. ResultCodeOf turns a rule's outcome into an export's result and, for verdict
 * 2, sends the notice on the way.
 */
#include "hrules_Common.h"

#include "PathText.h"

#include <windows.h>

#include <string>

namespace HRules {

namespace {

struct THostCallbacks {
    TOnThreat OnThreat = nullptr;
    TCheckFileTrust CheckFileTrust = nullptr;
    TCheckWhiteListEntry CheckWhiteListEntry = nullptr;
};

// Written only by InitLibrary, read by the event calls.
THostCallbacks g_callbacks;

void DebugOutput(const std::string& text) noexcept {
    OutputDebugStringA(text.c_str());
}

} // namespace

void ClearHostCallbacks() noexcept {
    g_callbacks = THostCallbacks{};
}

// The three pointers are replaced without a lock, so registration must not overlap with event
// calls.
void StoreHostCallbacks(TOnThreat onThreat, TCheckFileTrust checkFileTrust,
                        TCheckWhiteListEntry checkWhiteListEntry) noexcept {
    g_callbacks = THostCallbacks{onThreat, checkFileTrust, checkWhiteListEntry};
}

uint32_t HIPSCheckWhiteListEntry(const TText& path) {
    DebugOutput("==HIPSCheckWhiteListEntry: Check for white list " + ToAnsi(path));
    const TCheckWhiteListEntry check = g_callbacks.CheckWhiteListEntry;
    if (check == nullptr) {
        return 0;
    }
    const uint32_t answer = check(path.c_str());
    DebugOutput("==HIPSCheckWhiteListEntry: Checked. Result=" + std::to_string(answer));
    return answer;
}

int32_t TFileTrustQuery::Check(const TText& path) {
    const TCheckFileTrust check = g_callbacks.CheckFileTrust;
    if (check == nullptr) {
        return 0;
    }
    // The host may write up to 1025 characters into buffer_, but only its return value is used
    // here.
    return check(path.c_str(), buffer_, TrustBufferCapacity);
}

void SendThreatNotice(const TText& objectPath, const char* threatName) {
    const TOnThreat onThreat = g_callbacks.OnThreat;
    if (onThreat == nullptr) {
        return;
    }
    // ObjectPath points into the caller's text, so a host that wants to keep the path must copy it
    // during the call.
    const TThreatNotice notice{objectPath.c_str(), threatName, NoticeKindThreat};
    onThreat(&notice);
}

int32_t ResultCodeOf(const TRuleOutcome& outcome, const TText& objectPath) {
    switch (outcome.Outcome) {
    case OutcomeVerdict1:
        return ResultRuleMatched;
    case OutcomeVerdict2:
        SendThreatNotice(objectPath, outcome.ThreatName);
        return ResultThreat;
    case OutcomeWhiteListed:
        return ResultWhiteListed;
    default:
        return ResultNothingFound;
    }
}

} // namespace HRules
