// What the scan manager does with each file it walks: count it, or scan it (backing up
// and curing a curable threat) and keep the task's statistics and percentage.
#pragma once

#include "AvCore.h"
#include "ScanSignals.h"
#include "ScanTask.h"

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class AvEngineFileOp {
public:
    AvEngineFileOp() = default;
    AvEngineFileOp(const AvEngineFileOp&) = delete;
    AvEngineFileOp& operator=(const AvEngineFileOp&) = delete;
    virtual ~AvEngineFileOp() = default;

    virtual void Execute(const std::wstring& path) = 0;
    // A path of the walk that could not be handed to Execute (a folder that could not be
    // listed, a target whose attributes could not be read). Nothing by default.
    virtual void NotScanned(const std::wstring& path, NotScannedReason reason);
    // The walk made its pause and abort check. Nothing by default.
    virtual void Checked() noexcept {}
};

// The counting pass: every file adds one to total; countingDone is set on destruction.
class AvEngineCountFiles : public AvEngineFileOp {
public:
    explicit AvEngineCountFiles(ScanStatistics& stats) noexcept : stats_(&stats) {}
    ~AvEngineCountFiles() override;

    void Execute(const std::wstring& path) override;

private:
    ScanStatistics* stats_;
};

// The scan pass, on the scan thread.
class AvEngineScanFile : public AvEngineFileOp {
public:
    using ObjectSlot = std::function<void(const wchar_t*, AvCore::ObjectType, bool)>;

    // Re-scans after cures that changed the file, at most this many per file: an engine
    // that keeps changing a file cannot hold the scan there.
    static constexpr int MaxCureRounds = 8;

    // Connects OnThreat to the task scanner's ThreatFound and `onObject` to its
    // ObjectScanned; both are disconnected on destruction. `signals` receives
    // ObjectScanned, ThreatProcessed, ObjectNotScanned and ProgressChanged.
    AvEngineScanFile(AvScanTask& task, AvScanSignals& signals, ObjectSlot onObject);
    ~AvEngineScanFile() override;

    // Keeps the threat of the scanned file itself: threats that the engine reports for
    // objects inside it, during a detect or a cure call, are not the file's.
    void OnThreat(const AvCore::Threat& threat);
    void Execute(const std::wstring& path) override { Scan(path, nullptr); }
    // Scans `path`; `next`, when given, names the file that will be scanned after it.
    void Scan(const std::wstring& path, const std::wstring* next);
    // Counts the path in notScanned and emits ObjectNotScanned.
    void NotScanned(const std::wstring& path, NotScannedReason reason) override;

private:
    struct CureOutcome {
        bool quarantined = false;
        bool cured = false;
        std::int32_t before = 0; // checksums around the cure
        std::int32_t after = 0;
    };

    // Backs the file up, then tries the cure; a file that could not be backed up is
    // not cured. `previousAfter` carries the checksum from
    // one round of the same file to the next.
    CureOutcome BackUpAndCure(const std::wstring& path, std::optional<std::int32_t>& previousAfter);
    void ReportProgress();

    std::shared_ptr<AvCore::CAvCoreScanner> scanner;
    AvCore::Threat lastThreat;
    ScanStatistics* stats;
    std::int32_t lastPercent = 0;
    bool reportOnly = false;
    AvScanSignals* signals_;
    boost::signals2::scoped_connection threatConnection_;
    boost::signals2::scoped_connection objectConnection_;
};
