// Whole scans with the test engine: a scan manager with the engine installed in a
// fresh folder of a test drive, and a recorder of everything the manager reports.
#pragma once

#include "AvEngineManager.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <boost/signals2/connection.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ScanHarness {

// One ThreatProcessed emission.
struct ProcessedThreat {
    AvCore::Threat threat;
    bool cured = false;
    bool quarantined = false;
};

// Every signal of a manager as one line of text, in emission order: "EngineReady 1",
// "ScanStarted", "ScanPaused", "ScanResumed", "Progress 33", "ScanFinished 1",
// "Object <path>", "Inner <object>", "Threat <name> cured 1 quarantined 0",
// "NotScanned <path> <reason number>".
// AbortPending is only counted: its number depends on timing.
class Recorder {
public:
    Recorder() = default;
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    void Attach(AvEngineManager& manager);
    // Forgets what was recorded so far, for the next scan of the same manager.
    void Clear();

    std::vector<std::string> Events() const;
    std::vector<ProcessedThreat> Threats() const;
    int AbortPendingCount() const { return abortPending_; }
    bool Has(const std::string& event) const;
    // Waits (bounded) until the manager has reported the end of a scan.
    bool WaitForFinish() const;

private:
    void Add(std::string event);

    mutable std::mutex mutex_;
    std::vector<std::string> events_;
    std::vector<ProcessedThreat> threats_;
    std::atomic<int> abortPending_{0};
    std::vector<boost::signals2::scoped_connection> connections_;
};

// Holds the counting pass of a scan inside its first pause: the counting thread runs
// `hold` within its ScanPaused notification, while the scan thread goes on.
class CountingPause {
public:
    CountingPause(AvEngineManager& manager, std::function<void()> hold);

    // Starts a scan of a task from `makeTask` with the pause requested at once, so that
    // the counting pass pauses at its first folder entry. Should the count have ended
    // first, that scan is aborted, the recorder cleared and a new one started (three
    // tries). Returns the task whose counting pass paused, or null.
    std::shared_ptr<AvScanTask> Start(const std::function<std::shared_ptr<AvScanTask>()>& makeTask,
                                      Recorder& recorder);

private:
    AvEngineManager& manager_;
    std::atomic<DWORD> scanThread_{0};
    std::atomic<bool> countingPaused_{false};
    std::atomic<bool> scanPaused_{false};
    std::vector<boost::signals2::scoped_connection> connections_;
};

// A test folder on D: with the test engine in its "Bases" subfolder, a manager that has
// loaded it, and a recorder attached to the manager. The manager goes first on
// teardown, so its threads end and the engine is freed before the folder is removed.
class ScanTest : public testing::Test {
protected:
    ScanTest();
    void SetUp() override;
    void TearDown() override;

    // Writes a scanned file below the test folder (creating its folders).
    std::wstring Write(const std::wstring& relative, const std::string& bytes);
    std::wstring MakeFolder(const std::wstring& relative);
    std::wstring Path(const std::wstring& relative) const { return dir / relative; }

    std::shared_ptr<AvScanTask> MakeTask(std::vector<std::wstring> targets,
                                         const std::wstring& extensions = L"");
    // Starts a custom scan of `task` and waits for its end.
    void RunScan(const std::shared_ptr<AvScanTask>& task);

    // Test engine script for this fixture's bases folder.
    virtual std::string EngineScript() const { return {}; }

    TestSupport::TempDir dir;
    std::wstring bases;
    Recorder recorder;
    std::unique_ptr<AvEngineManager> manager;
};

std::string Text(const std::wstring& path);

// Makes the test program's folder current again after an engine start.
void LeaveBasesFolder();

} // namespace ScanHarness
