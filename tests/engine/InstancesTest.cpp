// Instances: numbered 1 to 64, each with its own routines, scanning on different
// threads at once, and a running scan ended soon by CoreStopScan.
#include "EngineHarness.h"
#include "ZipWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

namespace {

using EngineTest::Hex;
using EngineTest::ScannerInstance;
using EngineTest::ScanOutcome;

class Instances : public testing::Test {
protected:
    static void SetUpTestSuite() {
        bases_ = std::make_unique<EngineTest::LoadedBases>(
            std::vector<std::pair<std::wstring, std::string>>{
                {L"i.ndb", "Inst.Body:0:*:" + Hex("INSTANCE-THREAT") + "\n" +
                               "Inst.Tail:0:EOF-8:" + Hex("TAIL-END") + "\n"}});
    }
    static void TearDownTestSuite() { bases_.reset(); }

    static inline std::unique_ptr<EngineTest::LoadedBases> bases_;
    TestSupport::TempDir dir_{L"E:\\", L"inst"};
};

TEST_F(Instances, NumbersRunFromOneToSixtyFourAndAreReused) {
    std::vector<std::unique_ptr<ScannerInstance>> scanners;
    std::vector<std::int32_t> numbers{bases_->base().number()};
    while (numbers.size() < 64) {
        scanners.push_back(std::make_unique<ScannerInstance>());
        numbers.push_back(scanners.back()->number());
    }
    std::sort(numbers.begin(), numbers.end());
    for (std::int32_t i = 0; i < 64; ++i) {
        EXPECT_EQ(numbers[i], i + 1);
    }
    EXPECT_THROW(ScannerInstance(), std::runtime_error); // a 65th is refused

    std::int32_t freed = scanners[10]->number();
    scanners[10].reset();
    EXPECT_EQ(ScannerInstance().number(), freed);

    EXPECT_EQ(EngineTest::Engine().free(0), 0);
    EXPECT_EQ(EngineTest::Engine().free(65), 0);
    EXPECT_EQ(EngineTest::Engine().stop(65), 0);
}

TEST_F(Instances, EachInstanceCallsItsOwnRoutine) {
    ScannerInstance first;
    ScannerInstance second;
    std::wstring zip = dir_ / L"a.zip";
    TestSupport::WriteBytes(zip, EngineTest::ZipWriter().Add("m.txt", "clean").Finish());
    EXPECT_EQ(second.Scan(zip).verdict, 0);
    EXPECT_TRUE(first.Notifications().empty());
    ASSERT_EQ(second.Notifications().size(), 1u);
    EXPECT_EQ(second.Notifications()[0].instance, second.number());
}

TEST_F(Instances, TwoInstancesScanOnTwoThreadsAtOnce) {
    std::wstring infected = dir_ / L"infected.bin";
    std::wstring clean = dir_ / L"clean.bin";
    std::string padding(256u << 10, 'p');
    TestSupport::WriteBytes(infected, padding + "INSTANCE-THREAT" + padding);
    TestSupport::WriteBytes(clean, padding + padding);
    std::wstring zip = dir_ / L"b.zip";
    TestSupport::WriteBytes(zip, EngineTest::ZipWriter().Add("x.txt", padding).Finish());

    auto worker = [&](ScannerInstance& scanner, std::atomic<int>& wrong) {
        for (int i = 0; i < 40; ++i) {
            ScanOutcome a = scanner.Scan(infected);
            ScanOutcome b = scanner.Scan(clean);
            ScanOutcome c = scanner.Scan(zip);
            if (a.verdict != 1 || a.name != "Inst.Body" || b.verdict != 0 || c.verdict != 0) {
                ++wrong;
            }
        }
    };
    ScannerInstance one;
    ScannerInstance two;
    std::atomic<int> wrong{0};
    DWORD firstThread = 0;
    DWORD secondThread = 0;
    std::thread a([&] {
        firstThread = GetCurrentThreadId();
        worker(one, wrong);
    });
    std::thread b([&] {
        secondThread = GetCurrentThreadId();
        worker(two, wrong);
    });
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
    ASSERT_EQ(one.Notifications().size(), 40u);
    ASSERT_EQ(two.Notifications().size(), 40u);
    EXPECT_EQ(one.Notifications()[0].thread, firstThread);
    EXPECT_EQ(two.Notifications()[0].thread, secondThread);
}

TEST_F(Instances, StopFromInsideTheNotificationEndsTheArchiveScan) {
    EngineTest::ZipWriter writer;
    for (int i = 0; i < 50; ++i) {
        writer.Add("m" + std::to_string(i) + ".txt", "clean member");
    }
    writer.Add("last.txt", "INSTANCE-THREAT");
    std::wstring zip = dir_ / L"many.zip";
    TestSupport::WriteBytes(zip, writer.Finish());

    ScannerInstance scanner;
    scanner.OnNotify(
        [&](const EngineTest::Notification&) { EngineTest::Engine().stop(scanner.number()); });
    ScanOutcome stopped = scanner.Scan(zip);
    EXPECT_EQ(stopped.verdict, Quorin::VerdictIncomplete);
    EXPECT_TRUE(stopped.result.statusFlags & Quorin::CoreStatusStopped);
    EXPECT_EQ(scanner.Notifications().size(), 1u);

    // A stop is forgotten when the next scan starts.
    scanner.OnNotify(nullptr);
    scanner.ClearNotifications();
    EngineTest::Engine().stop(scanner.number());
    EXPECT_EQ(scanner.Scan(zip).verdict, Quorin::VerdictInnerThreat);
    EXPECT_EQ(scanner.Notifications().size(), 51u);
}

TEST_F(Instances, StopFromAnotherThreadEndsALargeFileMidway) {
    std::wstring big = dir_ / L"big.bin";
    TestSupport::WriteBytes(big, std::string(48u << 20, 'b') + "INSTANCE-THREAT");
    ScannerInstance scanner;
    ASSERT_EQ(scanner.Scan(big).verdict, 1);

    std::atomic<bool> done{false};
    std::thread stopper([&] {
        while (!done.load()) {
            EngineTest::Engine().stop(scanner.number());
            std::this_thread::yield();
        }
    });
    ScanOutcome outcome = scanner.Scan(big);
    done = true;
    stopper.join();
    EXPECT_EQ(outcome.verdict, Quorin::VerdictIncomplete);
    EXPECT_TRUE(outcome.result.statusFlags & Quorin::CoreStatusStopped);
}

} // namespace
