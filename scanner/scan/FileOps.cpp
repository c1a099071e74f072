#include "FileOps.h"

#include "AvQuarantineManager.h"
#include "FileChecksum.h"

#include <algorithm>

void AvEngineFileOp::NotScanned(const std::wstring&, NotScannedReason) {}

AvEngineCountFiles::~AvEngineCountFiles() {
    stats_->countingDone = true;
}

void AvEngineCountFiles::Execute(const std::wstring&) {
    Increment(stats_->total);
}

AvEngineScanFile::AvEngineScanFile(AvScanTask& task, AvScanSignals& signals, ObjectSlot onObject)
    : scanner(task.scanner), stats(&task.stats), reportOnly(task.reportOnly), signals_(&signals) {
    threatConnection_ =
        scanner->ThreatFound.connect([this](const AvCore::Threat& threat) { OnThreat(threat); });
    objectConnection_ = scanner->ObjectScanned.connect(std::move(onObject));
}

AvEngineScanFile::~AvEngineScanFile() {
    threatConnection_.disconnect();
    objectConnection_.disconnect();
    scanner.reset();
}

void AvEngineScanFile::OnThreat(const AvCore::Threat& threat) {
    if (!threat.viaNotification) {
        lastThreat = threat;
    }
}

void AvEngineScanFile::NotScanned(const std::wstring& path, NotScannedReason reason) {
    Increment(stats->notScanned);
    signals_->ObjectNotScanned(path.c_str(), reason);
}

void AvEngineScanFile::Scan(const std::wstring& path, const std::wstring* next) {
    Increment(stats->checked);
    signals_->ObjectScanned(path.c_str(), AvCore::ObjectType::File, false);
    std::optional<std::int32_t> previousAfter;
    for (int round = 0; round < MaxCureRounds; ++round) {
        const AvCore::ScanResult result = scanner->Detect(path, next);
        if (result == AvCore::ScanResult::Incomplete) {
            NotScanned(path, NotScannedReason::Incomplete);
            break;
        }
        if (result == AvCore::ScanResult::Unreadable) {
            NotScanned(path, NotScannedReason::Unreadable);
            break;
        }
        if (result == AvCore::ScanResult::Clean) {
            break;
        }
        Increment(stats->found);
        CureOutcome outcome;
        if (lastThreat.curable && !reportOnly) {
            outcome = BackUpAndCure(path, previousAfter);
        }
        signals_->ThreatProcessed(&lastThreat, outcome.cured, outcome.quarantined);
        // A file unreadable before the cure cannot show whether a further cure changed it.
        if (!outcome.cured || outcome.before == -1) {
            break;
        }
    }
    ReportProgress();
}

AvEngineScanFile::CureOutcome
AvEngineScanFile::BackUpAndCure(const std::wstring& path,
                                std::optional<std::int32_t>& previousAfter) {
    CureOutcome outcome;
    // The copy is kept before the engine may change the file. Without a copy the file
    // is left as it is: a cure must never cost the user the original.
    outcome.quarantined = AvQuarantineManager::Add(lastThreat);
    if (!outcome.quarantined) {
        return outcome;
    }
    outcome.before = previousAfter ? *previousAfter : FileChecksum(path);
    bool done = scanner->Cure(path, 1);
    outcome.after = done ? FileChecksum(path) : outcome.before;
    previousAfter = outcome.after;
    outcome.cured = outcome.before != outcome.after;
    if (outcome.cured) {
        Increment(stats->cured);
    }
    return outcome;
}

void AvEngineScanFile::ReportProgress() {
    if (!stats->countingDone) {
        return;
    }
    std::int64_t total = stats->total.load(std::memory_order_relaxed);
    if (total <= 0) {
        return;
    }
    std::int64_t checked = stats->checked.load(std::memory_order_relaxed);
    auto percent = static_cast<std::int32_t>(std::min<std::int64_t>(checked * 100 / total, 100));
    if (percent != lastPercent) {
        lastPercent = percent;
        signals_->ProgressChanged(percent);
    }
}
