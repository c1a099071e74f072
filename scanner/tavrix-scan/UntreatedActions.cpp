#include "UntreatedActions.h"

#include "AvQuarantineManager.h"
#include "FullPath.h"
#include "PrintableText.h"
#include "UntreatedFiles.h"

#include <windows.h>

#include <algorithm>
#include <utility>

namespace {

struct Outcome {
    bool quarantined = false;
    bool deleted = false;
    bool failed = false; // the copy or the delete that was asked for did not happen
};

std::wstring Because(const std::string& reason) {
    return reason.empty() ? std::wstring() : L" (" + FromAnsi(reason) + L")";
}

// The deletion window's own steps for --delete-untreated: a copy first unless the scan
// kept one, then the file deleted, read-only or not; a file of which no copy could be
// kept stays. --quarantine-untreated stops after the copy.
Outcome Handle(const ThreatLine& line, UntreatedAction action, ScanOutput& output) {
    UntreatedItem item{0, line.threat, line.quarantined};
    Outcome outcome;
    std::string reason;
    const auto keepCopy = [&reason](const AvCore::Threat& threat) {
        return AvQuarantineManager::Add(threat, &reason);
    };
    UntreatedDeletion deletion = UntreatedDeletion::NotDeleted;
    DWORD failure = 0;
    if (action == UntreatedAction::Delete) {
        deletion = CUntreatedFileDeleter(keepCopy).Delete(item);
        failure = GetLastError();
        outcome.deleted = deletion == UntreatedDeletion::Deleted;
    } else if (!item.quarantined) {
        item.quarantined = keepCopy(item.threat);
    }
    outcome.quarantined = item.quarantined;
    if (deletion == UntreatedDeletion::NoCopy) {
        output.Error(L"kept " + line.threat.path +
                     L": no copy of it could be kept in the quarantine, so it was not deleted" +
                     Because(reason));
    } else if (!outcome.quarantined) {
        output.Error(L"cannot keep a copy of " + line.threat.path + L" in the quarantine" +
                     Because(reason));
    } else if (action == UntreatedAction::Delete && !outcome.deleted) {
        output.Error(L"cannot delete " + line.threat.path + L" (error " + std::to_wstring(failure) +
                     L")");
    }
    outcome.failed =
        !outcome.quarantined || (action == UntreatedAction::Delete && !outcome.deleted);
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
    std::int32_t failed = 0;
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
            failed += outcome.failed ? 1 : 0;
            found = handled.emplace(handled.end(), line.threat.path, outcome);
        }
        line.quarantined = found->second.quarantined;
        line.deleted = found->second.deleted;
    }
    summary.failed = failed;
    if (action == UntreatedAction::Delete) {
        summary.deleted = deleted;
    } else {
        summary.quarantined = quarantined;
    }
}
