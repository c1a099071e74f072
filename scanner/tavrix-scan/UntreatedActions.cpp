#include "UntreatedActions.h"

#include "AvQuarantineManager.h"
#include "UntreatedFiles.h"

#include <windows.h>

#include <algorithm>
#include <utility>

namespace {

struct Outcome {
    bool quarantined = false;
    bool deleted = false;
};

bool SamePath(const std::wstring& a, const std::wstring& b) noexcept {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The deletion window's own steps for --delete-untreated: a copy first unless the scan
// kept one, then the file deleted, read-only or not. --quarantine-untreated stops after
// the copy.
Outcome Handle(const ThreatLine& line, UntreatedAction action, ScanOutput& output) {
    UntreatedItem item{0, line.threat, line.quarantined};
    Outcome outcome;
    DWORD failure = 0;
    if (action == UntreatedAction::Delete) {
        outcome.deleted = CUntreatedFileDeleter().Delete(item);
        failure = outcome.deleted ? 0 : GetLastError();
    } else if (!item.quarantined) {
        item.quarantined = AvQuarantineManager::Add(item.threat);
    }
    outcome.quarantined = item.quarantined;
    if (!outcome.quarantined) {
        output.Error(L"cannot keep a copy of " + line.threat.path + L" in the quarantine");
    }
    if (action == UntreatedAction::Delete && !outcome.deleted) {
        output.Error(L"cannot delete " + line.threat.path + L" (error " + std::to_wstring(failure) +
                     L")");
    }
    return outcome;
}

} // namespace

void HandleUntreated(std::vector<ThreatLine>& lines, UntreatedAction action, ScanOutput& output,
                     ScanSummary& summary) {
    if (action == UntreatedAction::Leave) {
        return;
    }
    std::int32_t deleted = 0;
    std::int32_t quarantined = 0;
    // A file reported twice (named twice, or detected again after a cure) is handled once.
    std::vector<std::pair<std::wstring, Outcome>> handled;
    for (auto& line : lines) {
        if (line.cured) {
            continue;
        }
        auto found = std::find_if(handled.begin(), handled.end(), [&](const auto& done) {
            return SamePath(done.first, line.threat.path);
        });
        if (found == handled.end()) {
            const Outcome outcome = Handle(line, action, output);
            deleted += outcome.deleted ? 1 : 0;
            quarantined += outcome.quarantined ? 1 : 0;
            found = handled.emplace(handled.end(), line.threat.path, outcome);
        }
        line.quarantined = found->second.quarantined;
        line.deleted = found->second.deleted;
    }
    if (action == UntreatedAction::Delete) {
        summary.deleted = deleted;
    } else {
        summary.quarantined = quarantined;
    }
}
