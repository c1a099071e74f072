// The end of the program: a running scan aborted, the store released, the engine let go
// (its library unloaded); and the time and version texts at their edges.
#include "ScanWindowsFixture.h"

#include "MainWindowTexts.h"
#include "ScanProgressTexts.h"
#include "ScannerSession.h"

#include <atomic>
#include <thread>

using namespace std::chrono_literals;
using TestSupport::Exists;

// The first file holds the scan inside the engine, so the session is ended in the middle of a
// scan.
TEST_F(ScanWindowsTest, EndingTheSessionAbortsTheScanReleasesTheStoreAndUnloadsTheEngine) {
    LoadEngine();
    AvQuarantineManager::Init();
    ASSERT_NE(AvQuarantineManager::GetStore(), nullptr);
    const std::wstring reached = dir / L"reached", go = dir / L"go";
    auto task = CustomTask(
        {MakeFile(L"a.bin", TestEngine::File().Touch(reached).WaitFile(go).Notify(0).Text()),
         MakeFile(L"later.txt", "never scanned")});
    ASSERT_NE(engine.StartScan(task), nullptr);
    // Drops the test's own reference, so the test does not keep the task alive past the session's
    // end.
    task.reset();
    ASSERT_TRUE(TestSupport::WaitFor([&] { return Exists(reached); }, 20s));

    // The worker waits inside the engine until the abort has begun.
    std::atomic<bool> aborting{false};
    boost::signals2::scoped_connection pending =
        engine.AbortPending.connect([&] { aborting = true; });
    // A second thread writes the go file because this one is busy in EndScannerSession. It writes
    // even when its wait times out, so the engine is let go either way.
    std::thread release([&] {
        TestSupport::WaitFor([&] { return aborting.load(); }, 20s);
        TestSupport::WriteBytes(go, "");
    });
    EndScannerSession(engine, AvQuarantineManager::Instance());
    release.join();

    EXPECT_FALSE(engine.HasEngine());
    EXPECT_EQ(AvQuarantineManager::GetStore(), nullptr);
    EXPECT_FALSE(TestEngine::IsLoaded(bases));
    // One call means that the second file was not reached.
    EXPECT_EQ(TestEngine::CallsStartingWith(bases, "CoreFScan").size(), 1u);
    EXPECT_FALSE(TestEngine::CallsStartingWith(bases, "CoreFree").empty());
}

// 3725 is 3600 + 2 * 60 + 5, and 90000 - 86400 leaves one hour.
TEST(ScanProgressTexts, ElapsedTimeKeepsTheHourWithinTheDay) {
    const struct {
        std::int32_t seconds;
        const wchar_t* text;
    } cases[] = {{0, L"00:00:00"},     {59, L"00:00:59"},    {3725, L"01:02:05"},
                 {86399, L"23:59:59"}, {86400, L"00:00:00"}, {90000, L"01:00:00"},
                 {-5, L"00:00:00"}};
    for (const auto& c : cases) {
        EXPECT_EQ(FormatElapsed(c.seconds), c.text) << c.seconds;
    }
    // One decimal number per byte, highest first: FF, 00, FE, 01.
    EXPECT_EQ(FormatCoreVersion(0x01020304u), L"1.2.3.4");
    EXPECT_EQ(FormatCoreVersion(0xFF00FE01u), L"255.0.254.1");
}
