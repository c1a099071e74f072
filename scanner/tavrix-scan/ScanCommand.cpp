#include "ScanCommand.h"

#include "AvEngineManager.h"
#include "AvQuarantineManager.h"
#include "BasesFolder.h"
#include "Console.h"
#include "ExitStatus.h"
#include "FileIdentity.h"
#include "FileList.h"
#include "ExtendedPath.h"
#include "FullPath.h"
#include "ProgressLine.h"
#include "ScanFilter.h"
#include "ScanMonitor.h"
#include "ScanOutput.h"
#include "ScanReport.h"
#include "UntreatedActions.h"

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
// standard error and left out: scanned, it would pass as a clean file. A file named
// again (in another letter case, by its short name) is scanned once:
// twice, its copy would be kept twice and its deletion fail the second time.
std::vector<std::wstring> ExistingTargets(std::vector<std::wstring> paths, std::int32_t& missing,
                                          ScanOutput& output) {
    std::size_t kept = 0;
    for (auto& path : paths) {
        std::wstring full = FullPath(path);
        if (GetFileAttributesW(Tavrix::ExtendedPath(full).c_str()) == INVALID_FILE_ATTRIBUTES) {
            output.MissingTarget(full);
            ++missing;
            continue;
        }
        paths[kept++] = std::move(full);
    }
    paths.resize(kept);
    LeaveOutRepeatedNames(paths);
    return paths;
}

// The named paths and those of the file list; false when the list cannot be read.
bool NamedPaths(const CommandLine& line, std::vector<std::wstring>& paths, ScanOutput& output) {
    paths = line.paths;
    std::wstring error;
    if (!line.fileList.empty() && !ReadFileList(line.fileList, paths, error)) {
        output.Error(error);
        return false;
    }
    if (paths.empty()) {
        output.Error(L"the file list " + line.fileList + L" names no files or folders");
        return false;
    }
    return true;
}

void AddExclusions(const CommandLine& line, ScanExclusions& exclusions) {
    for (const auto& pattern : line.excludeFiles) {
        exclusions.AddFilePattern(pattern);
    }
    for (const auto& pattern : line.excludeFolders) {
        // A path is taken as the user would: relative to the current folder.
        const bool isPath = pattern.find_first_of(L"\\/:") != std::wstring::npos;
        exclusions.AddFolderPattern(isPath ? FullPath(pattern) : pattern);
    }
}

std::shared_ptr<AvScanTask> MakeTask(const CommandLine& line, const AvEngineManager& engine,
                                     std::vector<std::wstring> targets) {
    std::shared_ptr<AvScanTask> task;
    switch (line.scanKind) {
    case ScanKind::Quick:
        task = engine.MakeQuickScanTask();
        break;
    case ScanKind::Full:
        task = engine.MakeFullScanTask();
        break;
    case ScanKind::Custom:
        task = std::make_shared<AvScanTask>(ScanType::Custom);
        task->targets = std::move(targets);
        if (line.dangerousOnly) {
            task->extensions = PotentiallyDangerousExtensions;
        }
        break;
    }
    if (task) {
        // The console prints no percentage before the count is done: nothing to wait for.
        task->countingHeadStart = std::chrono::milliseconds::zero();
        AddExclusions(line, task->exclusions);
        task->reportOnly = line.noCure;
    }
    return task;
}

// The lines of a scan: printed as they come, except untreated ones that are to be acted
// on after the scan, which are held until then.
class ThreatPrinter {
public:
    ThreatPrinter(ScanOutput& output, bool holdUntreated, bool reportOnly) noexcept
        : output_(output), holdUntreated_(holdUntreated), reportOnly_(reportOnly) {}

    void Print(ScanMonitor& monitor, ProgressLine& progress) {
        auto threats = monitor.TakeThreats();
        const auto notScanned = monitor.TakeNotScanned();
        const std::vector<std::wstring> uncured =
            reportOnly_ ? std::vector<std::wstring>() : WhyUncured(threats);
        std::vector<ThreatLine> now;
        for (auto& threat : threats) {
            (holdUntreated_ && !threat.cured ? held_ : now).push_back(std::move(threat));
        }
        if (!now.empty() || !notScanned.empty() || !uncured.empty()) {
            progress.Clear();
        }
        output_.NotScanned(notScanned);
        output_.Threats(now);
        for (const auto& message : uncured) {
            output_.Error(message);
        }
    }

    std::vector<ThreatLine>& Held() noexcept { return held_; }

private:
    // Why each threat that the engine can cure was left as it is.
    static std::vector<std::wstring> WhyUncured(const std::vector<ThreatLine>& threats) {
        std::vector<std::wstring> messages;
        for (const auto& threat : threats) {
            if (threat.threat.curable && !threat.cured) {
                messages.push_back(
                    L"not cured: " + threat.threat.path +
                    (threat.quarantined
                         ? std::wstring(L": the engine's cure left the file as it was")
                         : std::wstring(L": no copy of it could be kept in the quarantine, and "
                                        L"a cure without one could cost the original")));
            }
        }
        return messages;
    }

    ScanOutput& output_;
    const bool holdUntreated_;
    const bool reportOnly_;
    std::vector<ThreatLine> held_;
};

// Waits for the end of the scan, printing detections as they come and the progress on
// a console. A stop request aborts the scan through the manager, on this thread.
void FollowScan(AvEngineManager& engine, ScanMonitor& monitor, const ConsoleInterrupt& interrupt,
                ThreatPrinter& printer, bool showProgress) {
    ProgressLine progress(Console::Err());
    const DWORD period = showProgress && progress.Active() ? kProgressPeriodMs : INFINITE;
    bool aborting = false;
    for (;;) {
        HANDLE events[] = {monitor.FinishedEvent(), monitor.ThreatEvent(), interrupt.Event()};
        const DWORD count = aborting ? 2 : 3;
        const DWORD woken = WaitForMultipleObjects(count, events, FALSE, period);
        printer.Print(monitor, progress);
        if (woken == WAIT_OBJECT_0) {
            break;
        }
        if (woken == WAIT_OBJECT_0 + 2) {
            aborting = true;
            // The request stands before the message does, so no file is begun after it.
            engine.RequestAbort();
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
    printer.Print(monitor, progress);
    progress.Clear();
}

// Loads the engine from its folder and opens the quarantine, in the order the main
// window does; false when there is no engine or it has nothing to look for. A scan that
// only reports leaves the quarantine closed.
bool PrepareManagers(AvEngineManager& engine, const std::wstring& bases, bool reportOnly,
                     ScanOutput& output) {
    engine.LoadEngine(bases);
    if (!engine.HasEngine()) {
        output.Error(L"Error loading antivirus engine! (from \"" + bases + L"\")");
        return false;
    }
    if (const auto core = engine.GetCore()) {
        const std::uint32_t skipped = core->GetSkippedLines();
        output.Engine(core->GetCoreVersion(), core->GetRecordCount(), skipped);
        // A scan with nothing to look for would pass every file as clean.
        if (core->GetRecordCount() == 0) {
            output.Error(L"the bases in \"" + bases + L"\" hold no signature (" +
                         Counted(skipped, L"line", L"lines") + L" skipped): nothing to scan for");
            return false;
        }
    }
    if (reportOnly) {
        return true;
    }
    AvQuarantineManager::Init();
    if (!AvQuarantineManager::GetStore()) {
        output.Error(L"the quarantine is not available: infected files are left uncured");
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

std::wstring EngineFolder(const CommandLine& line) {
    return line.bases.empty() ? GetBasesFolder() : FullPath(line.bases);
}

int RunScanCommand(const CommandLine& line, const ConsoleInterrupt& interrupt) {
    ScanOutput output({line.quiet, line.noSummary, line.json});
    if (!line.logFile.empty() && !output.OpenLog(FullPath(line.logFile))) {
        return ExitStatus::Error;
    }
    std::int32_t missing = 0;
    std::vector<std::wstring> targets;
    if (line.scanKind == ScanKind::Custom) {
        std::vector<std::wstring> named;
        if (!NamedPaths(line, named, output)) {
            return ExitStatus::Error;
        }
        targets = ExistingTargets(std::move(named), missing, output);
        if (targets.empty()) {
            return ExitStatus::Error;
        }
    }
    auto& engine = AvEngineManager::Instance();
    if (!PrepareManagers(engine, EngineFolder(line), line.noCure, output)) {
        return ExitStatus::Error;
    }
    if (interrupt.Requested()) {
        output.Error(L"stopped before the scan began");
        return ExitStatus::Error;
    }
    auto task = MakeTask(line, engine, std::move(targets));
    ScanMonitor monitor(engine, Console::Err().IsConsole() && output.ShowsProgress());
    const auto started = std::chrono::steady_clock::now();
    if (!task || !engine.StartScan(task)) {
        output.Error(L"Unable to start scanning: AvEngine initialization failed!");
        return ExitStatus::Error;
    }
    ThreatPrinter printer(output, line.untreated != UntreatedAction::Leave, line.noCure);
    FollowScan(engine, monitor, interrupt, printer, output.ShowsProgress());

    ScanSummary summary = Summarise(*task, monitor, started);
    summary.notScanned += missing;
    HandleUntreated(printer.Held(), line.untreated, output, summary);
    output.Threats(printer.Held());
    output.Summary(summary);
    // A file kept because no copy could be made, and a report that did not reach its log,
    // are failures whatever was found.
    if (summary.failed.value_or(0) > 0 || output.LogFailed()) {
        return ExitStatus::Error;
    }
    if (summary.found > 0) {
        return ExitStatus::ThreatsFound;
    }
    // A file that could not be scanned is no clean file.
    return summary.completed && summary.notScanned == 0 ? ExitStatus::Clean : ExitStatus::Error;
}
