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

} // namespace
