// Pause and abort inside the engine's notifications, in the middle of a file.
#include "ScanHarness.h"

#include "TestEngine.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

using ScanHarness::Text;
using Events = std::vector<std::string>;
using TestEngine::File;

class PauseInsideAFile : public ScanHarness::ScanTest {
protected:
    // A file whose scan reports two inner objects, "first" and then "second"; the pause
    // is requested from inside the first notification.
    void SetUp() override {
        ScanTest::SetUp();
        path = Write(L"long.exe", File().Notify(0, "first").Notify(0, "second").Text());
        manager->ObjectScanned.connect([this](const wchar_t* object, AvCore::ObjectType, bool) {
            if (std::wstring(object) == L"first") {
                pausedOnThread = GetCurrentThreadId();
                manager->SetPaused(true);
            }
        });
        manager->ScanPaused.connect([this] { pauseThread = GetCurrentThreadId(); });
        task = MakeTask({path});
        ASSERT_NE(manager->StartScan(task), nullptr);
        ASSERT_TRUE(TestSupport::WaitFor([this] { return recorder.Has("ScanPaused"); }));
        EXPECT_EQ(pauseThread.load(), pausedOnThread.load());
    }

    std::wstring path;
    std::shared_ptr<AvScanTask> task;
    std::atomic<DWORD> pausedOnThread{0};
    std::atomic<DWORD> pauseThread{0};
};

TEST_F(PauseInsideAFile, ClearingThePauseResumesTheSameFile) {
    EXPECT_EQ(recorder.Events(), (Events{"EngineReady 1", "ScanStarted", "Object " + Text(path),
                                         "Inner first", "ScanPaused"}));
    manager->SetPaused(false);
    ASSERT_TRUE(recorder.WaitForFinish());
    EXPECT_EQ(recorder.Events(), (Events{"EngineReady 1", "ScanStarted", "Object " + Text(path),
                                         "Inner first", "ScanPaused", "ScanResumed", "Inner second",
                                         "Progress 100", "Progress 100", "ScanFinished 1"}));
    EXPECT_TRUE(TestEngine::CallsStartingWith(bases, "CoreStopScan").empty());
}

TEST_F(PauseInsideAFile, AbortDuringThePauseStopsTheEngineWithoutResuming) {
    manager->Abort();
    EXPECT_EQ(recorder.Events(),
              (Events{"EngineReady 1", "ScanStarted", "Object " + Text(path), "Inner first",
                      "ScanPaused", "Progress 100", "ScanFinished 0"}));
    // The scanner was told to stop: the engine's next notification ended the file.
    EXPECT_EQ(TestEngine::CallsStartingWith(bases, "CoreStopScan").size(), 1u);
    EXPECT_GE(recorder.AbortPendingCount(), 1);
    EXPECT_EQ(task->stats.checked, 1);
}

// A counting thread of an aborted scan that had not yet seen the abort when the next
// scan started stops there instead of counting on and reporting into the new scan.
class ScanAfterScan : public ScanHarness::ScanTest {};

TEST_F(ScanAfterScan, ACountingThreadOfAnEarlierScanStopsWhenTheNextStarts) {
    Write(L"tree\\a.exe", "a");
    Write(L"tree\\b.exe", "b");
    std::atomic<bool> release{false};
    ScanHarness::CountingPause pause(*manager,
                                     [&] { TestSupport::WaitFor([&] { return release.load(); }); });
    auto first = pause.Start([&] { return MakeTask({Path(L"tree")}); }, recorder);
    ASSERT_NE(first, nullptr);
    manager->Abort();
    ASSERT_TRUE(recorder.Has("ScanFinished 0"));

    recorder.Clear();
    auto second = MakeTask({Path(L"tree")});
    ASSERT_NE(manager->StartScan(second), nullptr);
    release = true;
    ASSERT_TRUE(recorder.WaitForFinish());
    EXPECT_TRUE(TestSupport::WaitFor([&] { return first->stats.countingDone.load(); }));
    EXPECT_EQ(first->stats.total, 0);
    EXPECT_EQ(second->stats.total, 2);
    EXPECT_EQ(second->stats.checked, 2);
    EXPECT_FALSE(recorder.Has("ScanResumed"));
    EXPECT_EQ(recorder.Events().back(), "ScanFinished 1");
}

} // namespace
