// The scan manager without walking: loading the engine, building tasks, starting and
// aborting, and the lifetime of its threads.
#include "AvEngineManager.h"
#include "BootEnvironment.h"
#include "BootNames.h"
#include "ScanFilter.h"
#include "ScanHarness.h"

#include "TestEngine.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <boost/signals2/connection.hpp>

#include <chrono>
#include <functional>
#include <thread>

namespace {

using ScanHarness::Text;
using Events = std::vector<std::string>;
using Targets = std::vector<std::wstring>;

// Loads engines without running a scan to its end. The recorder is attached in the constructor,
// ahead of any LoadEngine, so that every EngineReady is seen.
class EngineLoading : public testing::Test {
protected:
    EngineLoading() : dir(L"D:\\", L"load") { recorder.Attach(manager); }
    // The body runs before the members are destroyed, so the temporary folder still exists at this
    // point.
    ~EngineLoading() override { ScanHarness::LeaveBasesFolder(); }

    TestSupport::TempDir dir;
    ScanHarness::Recorder recorder;
    // Declared last and so destroyed first, while the recorder listening to its signals is still
    // alive.
    AvEngineManager manager;
};

TEST_F(EngineLoading, EveryFailedStartReportsFalseAndLeavesNoEngine) {
    // Four ways to fail: no folder, a folder without an engine, an engine that refuses to
    // initialise its bases, and a library variant without CoreStopScan.
    const std::wstring missing = dir / L"missing";
    const std::wstring empty = dir / L"empty";
    CreateDirectoryW(empty.c_str(), nullptr);
    const std::wstring refusing = dir / L"refusing";
    TestEngine::Install(refusing, "base-init = 0\n");
    const std::wstring lacking = dir / L"lacking";
    TestEngine::Install(lacking, "", L"no-CoreStopScan");

    for (const auto& folder : {missing, empty, refusing, lacking}) {
        manager.LoadEngine(folder);
        EXPECT_FALSE(manager.HasEngine()) << Text(folder);
        EXPECT_EQ(manager.MakeQuickScanTask(), nullptr);
        EXPECT_EQ(manager.MakeFullScanTask(), nullptr);
        EXPECT_EQ(manager.StartScan(std::make_shared<AvScanTask>(ScanType::Custom)), nullptr);
    }
    // One event per failed load. The refused StartScan calls add none.
    EXPECT_EQ(recorder.Events(), Events(4, "EngineReady 0"));
}

TEST_F(EngineLoading, AFailedStartKeepsTheEngineLoadedBefore) {
    const std::wstring good = dir / L"good";
    TestEngine::Install(good, "version = 8.1.0.2\nrecords = 4242\n");
    manager.LoadEngine(good);
    ASSERT_TRUE(manager.HasEngine());
    auto core = manager.GetCore();
    EXPECT_EQ(core->GetCoreVersion(), 0x08010002u);
    EXPECT_EQ(core->GetRecordCount(), 4242u);

    manager.LoadEngine(dir / L"missing");
    EXPECT_TRUE(manager.HasEngine());
    EXPECT_EQ(manager.GetCore(), core);
    // The event tells how the load attempt went, not whether an engine is present: it says 0 here
    // although HasEngine stays true.
    EXPECT_EQ(recorder.Events(), (Events{"EngineReady 1", "EngineReady 0"}));
}

TEST_F(EngineLoading, AbortWithoutAScanReturnsAfterOneAbortPending) {
    auto start = std::chrono::steady_clock::now();
    manager.Abort();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    EXPECT_EQ(recorder.AbortPendingCount(), 1);
    // AbortPending has its own counter in the recorder and does not show up among the events.
    EXPECT_TRUE(recorder.Events().empty());
}

TEST_F(EngineLoading, StartScanWithoutEngineOrTaskStartsNothing) {
    EXPECT_EQ(manager.StartScan(std::make_shared<AvScanTask>(ScanType::Custom)), nullptr);
    TestEngine::Install(dir / L"Bases");
    manager.LoadEngine(dir / L"Bases");
    EXPECT_EQ(manager.StartScan(nullptr), nullptr);
    // Neither refusal, for want of an engine or of a task, leaves a current task behind.
    EXPECT_EQ(manager.GetCurrentTask(), nullptr);
    EXPECT_EQ(recorder.Events(), (Events{"EngineReady 1"}));
}

TEST_F(EngineLoading, ARefusedEngineInstanceStartsNoScan) {
    // The bases load normally, so HasEngine is true; the refusal comes later, when StartScan asks
    // for an instance.
    TestEngine::Install(dir / L"Bases", "scanner-init = 0\n");
    manager.LoadEngine(dir / L"Bases");
    ASSERT_TRUE(manager.HasEngine());
    auto task = std::make_shared<AvScanTask>(ScanType::Custom);
    task->targets.push_back(dir / L"x.exe");
    EXPECT_EQ(manager.StartScan(task), nullptr);
    EXPECT_EQ(task->scanner, nullptr);
    // Unlike a start without engine or task, this one has already made the task current when it
    // fails, and it stays so with a null scanner.
    EXPECT_EQ(manager.GetCurrentTask(), task);
    manager.Abort(); // no scan thread: returns at once
    EXPECT_EQ(recorder.AbortPendingCount(), 1);
    EXPECT_EQ(recorder.Events(), (Events{"EngineReady 1"}));
}

// The tasks are only built, never started: no test walks a whole drive.
TEST_F(EngineLoading, QuickAndFullTasksCoverTheFixedDrivesInOrder) {
    TestEngine::Install(dir / L"Bases");
    manager.LoadEngine(dir / L"Bases");

    auto quick = manager.MakeQuickScanTask();
    ASSERT_NE(quick, nullptr);
    EXPECT_EQ(quick->type, ScanType::Quick);
    // Expects a machine whose fixed drives are exactly C:, D: and E:.
    EXPECT_EQ(quick->targets, (Targets{L"C:\\", L"D:\\", L"E:\\"}));
    EXPECT_EQ(quick->extensions, PotentiallyDangerousExtensions);
    EXPECT_EQ(quick->scanner, nullptr);

    auto full = manager.MakeFullScanTask();
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(full->type, ScanType::Full);
    EXPECT_EQ(full->targets, (Targets{L"C:\\", L"D:\\", L"E:\\"}));
    EXPECT_TRUE(full->extensions.empty());

    // With the boot environment's names answered, the same call leaves C: out. The queries are put
    // back before the check, so that later tests see the real names again.
    SetBootEnvironmentQueries(&BootComputerName, &BootUserName);
    auto boot = manager.MakeQuickScanTask();
    SetBootEnvironmentQueries(nullptr, nullptr);
    EXPECT_EQ(boot->targets, (Targets{L"D:\\", L"E:\\"}));
}

class WholeScan : public ScanHarness::ScanTest {};

TEST_F(WholeScan, ATaskWithoutTargetsStillStartsAndCompletes) {
    auto task = MakeTask({});
    auto start = std::chrono::steady_clock::now();
    // No object is reported, so the closing "Progress 100" is the only progress event.
    RunScan(task);
    // The scan waits out the counting pass's head start first.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(950));
    EXPECT_EQ(recorder.Events(),
              (Events{"EngineReady 1", "ScanStarted", "Progress 100", "ScanFinished 1"}));
    EXPECT_EQ(task->stats.checked, 0);
    EXPECT_EQ(task->stats.total, 0);
    EXPECT_TRUE(task->stats.countingDone);
    // A finished task stays the current one.
    EXPECT_EQ(manager->GetCurrentTask(), task);
}

// Nothing to count ahead of a scan of files, nor for a task that asks for no head
// start: either scan begins at once (a one-file scan would otherwise take a second).
TEST_F(WholeScan, ScansOfFilesAndScansWithoutAHeadStartBeginAtOnce) {
    const std::wstring file = Write(L"one.txt", "x");
    const std::wstring folder = MakeFolder(L"tree");
    // The first two cases ask for a full second but hold no folder, a missing path counting as a
    // file. The third has a folder to count but asks for no wait.
    struct Case {
        std::vector<std::wstring> targets;
        std::chrono::milliseconds headStart;
    } cases[] = {
        {{file}, std::chrono::milliseconds(1000)},
        {{file, Path(L"missing.txt")}, std::chrono::milliseconds(1000)},
        {{folder}, std::chrono::milliseconds::zero()},
    };
    for (const Case& c : cases) {
        auto task = MakeTask(c.targets);
        task->countingHeadStart = c.headStart;
        // All cases share one manager and recorder, so events of the previous case must go before
        // the next scan.
        recorder.Clear();
        auto start = std::chrono::steady_clock::now();
        RunScan(task);
        // Below the 1000 ms asked for, so a scan that waited out its head start would fail here.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900))
            << Text(c.targets.front());
        EXPECT_EQ(recorder.Events().back(), "ScanFinished 1");
    }
}

TEST_F(WholeScan, AMissingTargetIsCountedAndScannedAsAFile) {
    const std::wstring missing = Path(L"no such file.txt");
    auto task = MakeTask({missing});
    RunScan(task);
    EXPECT_EQ(recorder.Events(), (Events{"EngineReady 1", "ScanStarted", "Object " + Text(missing),
                                         "Progress 100", "Progress 100", "ScanFinished 1"}));
    EXPECT_EQ(task->stats.checked, 1);
    EXPECT_EQ(task->stats.total, 1);
    // The engine is still called for a path that does not exist; the scan does not filter it out
    // beforehand.
    EXPECT_EQ(TestEngine::CallsStartingWith(bases, "CoreFScan").size(), 1u);
}

// No exception leaves the scan thread: a failing listener ends the scan as aborted, and
// the windows still hear of its end.
TEST_F(WholeScan, AListenerThatThrowsEndsTheScanAsAborted) {
    const std::wstring first = Write(L"first.exe", "x");
    const std::wstring second = Write(L"second.exe", "x");
    // Connected after the recorder, and slots run in the order of connection, so "Object" is
    // recorded before the exception ends the scan.
    manager->ObjectScanned.connect([](const wchar_t*, AvCore::ObjectType, bool) {
        throw std::runtime_error("listener failed");
    });
    auto task = MakeTask({first, second});
    RunScan(task);
    EXPECT_EQ(recorder.Events(),
              (Events{"EngineReady 1", "ScanStarted", "Object " + Text(first), "ScanFinished 0"}));
    // The first file counts as checked although its listener threw; the second is never reached.
    EXPECT_EQ(task->stats.checked, 1);
}

// A listener that fails at the very start or at the final progress still leaves the
// windows with the end of the scan.
void FailingListener() {
    throw std::runtime_error("listener failed");
}

void FailingAtHundred(int percent) {
    if (percent == 100) {
        FailingListener();
    }
}

TEST_F(WholeScan, ScanFinishedFollowsAListenerThatThrowsAtTheStartOrTheFinalProgress) {
    // `connect` is a function so that a failing listener is attached when its case runs, not when
    // the table is built.
    struct Case {
        const char* label;
        std::function<boost::signals2::connection()> connect;
        Events events;
    };
    // The second case lacks "EngineReady 1" because the engine is loaded once, before the loop,
    // and the recorder is cleared after the first case.
    const Case cases[] = {
        {"ScanStarted",
         [&] { return manager->ScanStarted.connect(&FailingListener); },
         {"EngineReady 1", "ScanStarted", "ScanFinished 0"}},
        {"ProgressChanged(100)",
         [&] { return manager->ProgressChanged.connect(&FailingAtHundred); },
         {"ScanStarted", "Progress 100", "ScanFinished 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Disconnects at the end of the round; otherwise the listener failing at ScanStarted would
        // end the next case too early.
        const boost::signals2::scoped_connection failing = c.connect();
        RunScan(MakeTask({}));
        EXPECT_EQ(recorder.Events(), c.events);
        recorder.Clear();
    }
}

// A counting thread still busy when the manager goes is waited for as well.
TEST_F(WholeScan, DestroyingTheManagerWaitsForTheCountingThread) {
    Write(L"tree\\a.exe", "a");
    Write(L"tree\\b.exe", "b");
    // Both flags are shared between the test and the counting thread, hence atomic. They are
    // declared before `pause`, whose callback refers to them.
    std::atomic<bool> destroying{false};
    std::atomic<bool> countingSlotReturned{false};
    ScanHarness::CountingPause pause(*manager, [&] {
        // The counting thread is kept busy past the end of the scan thread.
        TestSupport::WaitFor([&] { return destroying.load(); });
        // Keeps the thread busy well after `destroying` is set. If the destructor did not wait for
        // it, the check of countingSlotReturned would run some 300 ms too early and see false.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        countingSlotReturned = true;
    });
    auto task = pause.Start([&] { return MakeTask({Path(L"tree")}); }, recorder);
    ASSERT_NE(task, nullptr);
    // Set before reset(), which blocks until the counting thread is done; in the other order the
    // callback would wait for a flag that the blocked test cannot set.
    destroying = true;
    manager.reset();
    EXPECT_TRUE(countingSlotReturned);
    EXPECT_FALSE(recorder.Has("ScanResumed"));
    EXPECT_TRUE(recorder.Has("ScanFinished 0"));
    // The task is held by a shared pointer here, so its statistics outlive the manager.
    EXPECT_TRUE(task->stats.countingDone);
}

} // namespace
