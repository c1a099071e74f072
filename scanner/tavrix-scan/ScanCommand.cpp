#include "ScanCommand.h"

#include "AvEngineManager.h"
#include "AvQuarantineManager.h"
#include "BasesFolder.h"
#include "Console.h"
#include "ExitStatus.h"
#include "FullPath.h"
#include "ProgressLine.h"
#include "ScanFilter.h"
#include "ScanMonitor.h"
#include "ScanReport.h"

#include <windows.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// How often the progress line is redrawn on a console.
constexpr DWORD kProgressPeriodMs = 100;

// The command line's paths as scan targets. A path that is not there is named on
// standard error and left out: scanned, it would pass as a clean file.
std::vector<std::wstring> ExistingTargets(const std::vector<std::wstring>& paths,
                                          bool& anyMissing) {
    std::vector<std::wstring> targets;
    for (const auto& path : paths) {
        const std::wstring full = FullPath(path);
        if (GetFileAttributesW(full.c_str()) == INVALID_FILE_ATTRIBUTES) {
            Console::Error(L"cannot find or read " + full);
            anyMissing = true;
            continue;
        }
        targets.push_back(full);
    }
    return targets;
}

std::shared_ptr<AvScanTask> MakeTask(const CommandLine& line, const AvEngineManager& engine,
                                     std::vector<std::wstring> targets) {
    switch (line.scanKind) {
    case ScanKind::Quick:
        return engine.MakeQuickScanTask();
    case ScanKind::Full:
        return engine.MakeFullScanTask();
    case ScanKind::Custom:
        break;
    }
    auto task = std::make_shared<AvScanTask>(ScanType::Custom);
    task->targets = std::move(targets);
    if (!line.allTypes) {
        task->extensions = PotentiallyDangerousExtensions;
    }
    return task;
}

// Detections on standard output, objects that were not scanned on standard error.
void PrintThreats(ScanMonitor& monitor, ProgressLine& progress) {
    const auto threats = monitor.TakeThreats();
    const auto notScanned = monitor.TakeNotScanned();
    if (threats.empty() && notScanned.empty()) {
        return;
    }
    progress.Clear();
    if (!notScanned.empty()) {
        std::wstring text;
        for (const auto& line : notScanned) {
            text += FormatNotScannedLine(line);
        }
        Console::Err().Write(text);
    }
    if (!threats.empty()) {
        std::wstring text;
        for (const auto& threat : threats) {
            text += FormatThreatLine(threat);
        }
        Console::Out().Write(text);
    }
}

// Waits for the end of the scan, printing detections as they come and the progress on
// a console. A stop request aborts the scan through the manager, on this thread.
void FollowScan(AvEngineManager& engine, ScanMonitor& monitor, const ConsoleInterrupt& interrupt) {
    ProgressLine progress(Console::Err());
    const DWORD period = progress.Active() ? kProgressPeriodMs : INFINITE;
    bool aborting = false;
    for (;;) {
        HANDLE events[] = {monitor.FinishedEvent(), monitor.ThreatEvent(), interrupt.Event()};
        const DWORD count = aborting ? 2 : 3;
        const DWORD woken = WaitForMultipleObjects(count, events, FALSE, period);
        PrintThreats(monitor, progress);
        if (woken == WAIT_OBJECT_0) {
            break;
        }
        if (woken == WAIT_OBJECT_0 + 2) {
            aborting = true;
            progress.Clear();
            Console::Err().Write(L"Stopping the scan...\n");
            engine.Abort();
            continue;
        }
        if (woken == WAIT_FAILED) {
            // No way to wait: stop the scan rather than spin.
            engine.Abort();
            break;
        }
        progress.Draw(monitor.Percent(), monitor.CurrentObject());
    }
    PrintThreats(monitor, progress);
    progress.Clear();
}

// Loads the engine from "Bases" beside the program and opens the quarantine, in the
// order the main window does; false when there is no engine.
bool PrepareManagers(AvEngineManager& engine) {
    const std::wstring bases = GetBasesFolder();
    engine.LoadEngine(bases);
    if (!engine.HasEngine()) {
        Console::Error(L"Error loading antivirus engine! (from \"" + bases + L"\")");
        return false;
    }
    if (const auto core = engine.GetCore()) {
        Console::Out().Write(FormatEngine(core->GetCoreVersion(), core->GetRecordCount()));
    }
    AvQuarantineManager::Init();
    if (!AvQuarantineManager::GetStore()) {
        Console::Error(L"the quarantine is not available: infected files are left uncured");
    }
    return true;
}

ScanSummary Summarise(const AvScanTask& task, const ScanMonitor& monitor,
                      std::chrono::steady_clock::time_point started) {
    ScanSummary summary;
    summary.completed = monitor.Completed();
    summary.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    summary.checked = task.stats.checked.load();
    summary.found = task.stats.found.load();
    summary.cured = task.stats.cured.load();
    summary.notScanned = task.stats.notScanned.load();
    return summary;
}

} // namespace

int RunScanCommand(const CommandLine& line, const ConsoleInterrupt& interrupt) {
    bool anyMissing = false;
    std::vector<std::wstring> targets;
    if (line.scanKind == ScanKind::Custom) {
        targets = ExistingTargets(line.paths, anyMissing);
        if (targets.empty()) {
            return ExitStatus::Error;
        }
    }
    auto& engine = AvEngineManager::Instance();
    if (!PrepareManagers(engine)) {
        return ExitStatus::Error;
    }
    if (interrupt.Requested()) {
        Console::Error(L"stopped before the scan began");
        return ExitStatus::Error;
    }
    auto task = MakeTask(line, engine, std::move(targets));
    ScanMonitor monitor(engine, Console::Err().IsConsole());
    const auto started = std::chrono::steady_clock::now();
    if (!task || !engine.StartScan(task)) {
        Console::Error(L"Unable to start scanning: AvEngine initialization failed!");
        return ExitStatus::Error;
    }
    FollowScan(engine, monitor, interrupt);

    const ScanSummary summary = Summarise(*task, monitor, started);
    Console::Out().Write(FormatSummary(summary));
    if (summary.found > 0) {
        return ExitStatus::ThreatsFound;
    }
    // A file that could not be scanned is no clean file.
    return summary.completed && !anyMissing && summary.notScanned == 0 ? ExitStatus::Clean
                                                                       : ExitStatus::Error;
}
