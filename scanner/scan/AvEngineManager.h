// The scanner's single engine manager: loads the engine, builds quick and full scan
// tasks, and runs one scan at a time on a scan thread while a counting thread counts
// the files. Windows follow a scan through the nine signals of AvScanSignals.
#pragma once

#include "AvCore.h"
#include "DescentPath.h"
#include "FileOps.h"
#include "ScanSignals.h"
#include "ScanTask.h"
#include "WorkerThreads.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class AvEngineManager : public AvScanSignals {
public:
    AvEngineManager() = default;
    AvEngineManager(const AvEngineManager&) = delete;
    AvEngineManager& operator=(const AvEngineManager&) = delete;
    // Aborts a running scan and waits for every worker thread.
    ~AvEngineManager() override;

    // The program's manager, created on first use and destroyed at program exit.
    static AvEngineManager& Instance();

    // Starts the engine for `basesFolder` and emits EngineReady with the outcome. A
    // failed start keeps the engine loaded before, if any.
    void LoadEngine(const std::wstring& basesFolder);
    bool HasEngine() const noexcept { return core != nullptr; }
    // The loaded engine (for its version and record count); empty before LoadEngine.
    std::shared_ptr<AvCore::CAvCore> GetCore() const { return core; }

    // Tasks over every fixed drive: potentially dangerous files, or all files. Empty
    // when no engine is loaded.
    std::shared_ptr<AvScanTask> MakeQuickScanTask() const;
    std::shared_ptr<AvScanTask> MakeFullScanTask() const;

    // Starts a scan of `task` and returns its scanner; empty when the scan did not
    // start (no engine, no task, or no engine instance). One scan at a time.
    std::shared_ptr<AvCore::CAvCoreScanner> StartScan(const std::shared_ptr<AvScanTask>& task);
    // Any thread. A paused worker waits (polling every 10 ms) until cleared or aborted.
    void SetPaused(bool paused) noexcept { pauseRequested = paused; }
    // Any thread. Asks the running scan to stop at its next check, without waiting.
    void RequestAbort() noexcept { abortRequested = true; }
    // Requests the abort and waits for the scan thread, emitting AbortPending before
    // each wait of at most 50 ms.
    void Abort();

    // The task of the current or last scan.
    std::shared_ptr<AvScanTask> GetCurrentTask() const { return currentTask; }

    // The end of the program's use of the engine: aborts a running scan, waits for every
    // worker thread and lets the engine and the last task go. The library unloads once
    // no one else holds a task or scanner of it. A later LoadEngine starts afresh.
    void ReleaseEngine();

private:
    // Everything one worker's walk needs: its task, its operation, its scan run, the
    // folders it is inside of and the exclusions of the target it walks.
    struct Walk {
        AvScanTask& task;
        AvEngineFileOp& operation;
        std::uint32_t run;
        DescentPath& descent;
        const ScanExclusions& exclusions;
    };

    void Run(const std::shared_ptr<AvScanTask>& task, std::uint32_t run);
    // The task's head start for the counting pass (see AvScanTask).
    static void WaitForCountingHeadStart(const AvScanTask& task);
    void CountFiles(const std::shared_ptr<AvScanTask>& task, std::uint32_t run);
    // A folder target is walked whole, whatever exclusions cover it; anything else, a
    // missing path included, goes to the operation unfiltered. A target whose
    // attributes cannot be read is not scanned.
    void ProcessTarget(const std::wstring& target, const Walk& walk);
    // Lists the folder and walks what it holds. A folder that cannot be listed is not
    // scanned; a link to a folder that the walk is already inside of is not followed,
    // and the quarantine folder of a drive is passed over.
    void WalkDirectory(std::wstring& folder, const Walk& walk);
    void ProcessFile(const std::wstring& path, const Walk& walk);
    void OnObject(AvScanTask& task, std::uint32_t run, const wchar_t* object,
                  AvCore::ObjectType type, bool inner);
    // Waits out a pause; true when the scan of `run` is to stop.
    bool CheckPauseAbort(std::uint32_t run);
    bool StopRequested(std::uint32_t run) const noexcept;

    std::shared_ptr<AvScanTask> currentTask;
    std::atomic<bool> abortRequested{false};
    std::atomic<bool> pauseRequested{false};
    // Numbers the scans; a worker of an earlier scan stops once a new one has started.
    std::atomic<std::uint32_t> scanRun{0};
    std::shared_ptr<WorkerThread> scanThread;
    std::shared_ptr<AvCore::CAvCore> core;
    WorkerThreads workers;
};
