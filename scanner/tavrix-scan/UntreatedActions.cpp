#include "UntreatedActions.h"

#include "AvQuarantineManager.h"
#include "UntreatedFiles.h"

#include <windows.h>

#include <map>

namespace {

struct Outcome {
    bool quarantined = false;
    bool deleted = false;
};

std::wstring Key(const std::wstring& path) {
    std::wstring key = path;
    if (!key.empty()) {
        CharLowerBuffW(key.data(), static_cast<DWORD>(key.size()));
    }
    return key;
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
    std::map<std::wstring, Outcome> handled;
    for (auto& line : lines) {
        if (line.cured) {
            continue;
        }
        const std::wstring key = Key(line.threat.path);
        auto found = handled.find(key);
        if (found == handled.end()) {
            const Outcome outcome = Handle(line, action, output);
            deleted += outcome.deleted ? 1 : 0;
            quarantined += outcome.quarantined ? 1 : 0;
            found = handled.emplace(key, outcome).first;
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
