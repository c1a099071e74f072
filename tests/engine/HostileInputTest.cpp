// Files built to defeat the matcher and the archive walk: each case gives the verdict
// the contract names (never clean where a threat is, never clean where the engine gave
// up), and a stop sent while such a scan runs ends it incomplete. How long each takes is
// measured by the engine benchmark, not here.
#include "EngineHarness.h"
#include "HostileInputs.h"
#include "ZipWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using EngineTest::ScanOutcome;
namespace Hostile = EngineTest::Hostile;

class HostileInput : public testing::Test {
protected:
    static void SetUpTestSuite() {
        bases_ = std::make_unique<EngineTest::LoadedBases>(Hostile::BaseFiles());
    }
    static void TearDownTestSuite() { bases_.reset(); }

    ScanOutcome ScanBytes(const std::string& bytes, const wchar_t* name = L"hostile.bin") {
        std::wstring path = dir_ / name;
        TestSupport::WriteBytes(path, bytes);
        return scanner_.Scan(path);
    }

    static inline std::unique_ptr<EngineTest::LoadedBases> bases_;
    EngineTest::ScannerInstance scanner_;
    // Not on E:, whose root a console test scans whole while these large files are written.
    TestSupport::TempDir dir_{L"D:\\", L"hostile"};
};

TEST_F(HostileInput, EverySignatureLoads) {
    EXPECT_EQ(bases_->base().Query(CoreQuerySkippedLines), 0u);
    EXPECT_EQ(bases_->base().records(),
              Hostile::Signatures().size() + Hostile::RegexSignatures().size());
}

TEST_F(HostileInput, EachCaseGivesTheVerdictTheContractNames) {
    for (const Hostile::Case& c : Hostile::Cases()) {
        SCOPED_TRACE(c.recipe);
        ScanOutcome outcome = ScanBytes(c.make(c.size));
        EXPECT_EQ(outcome.verdict, c.verdict);
        EXPECT_EQ(outcome.name, c.threat);
        EXPECT_EQ(outcome.result.curable, c.curable ? 1 : 0);
        if (c.verdict == Quorin::VerdictIncomplete) {
            EXPECT_TRUE(outcome.result.statusFlags & Quorin::CoreStatusLimit);
        }
    }
}

TEST_F(HostileInput, CuringAMatchPastDecoysZeroesExactlyItsSegments) {
    // Curable.Star is 4343*42424242: every "CC" before the last "BBBB", and every "BBBB"
    // after the first "CC", is part of some match.
    std::string content = "BBBB.CC.BBB.CC..BBBBB.CC";
    std::wstring path = dir_ / L"decoys.bin";
    TestSupport::WriteBytes(path, content);
    ScanOutcome cure = scanner_.Scan(path, Quorin::CoreModeCure);
    EXPECT_EQ(cure.result.actionDone, Quorin::CoreModeCure);
    EXPECT_EQ(cure.verdict, 0);
    EXPECT_EQ(TestSupport::ReadBytes(path), std::string("BBBB.\0\0.BBB.\0\0..\0\0\0\0\0.CC", 24));
}

TEST_F(HostileInput, AThreatIsFoundWhereverAWindowEdgeCutsIt) {
    // Past 8 MB a file is read in windows of 4 MB: every cut of a signature's bytes by the
    // first edge, an anchor whose key lies behind the edge and whose start before it among
    // them.
    struct Case {
        std::string bytes;
        const char* threat;
    };
    const Case cases[] = {{"ZIP-MEMBER-THREAT", "Zip.Threat"}, {"\xab\xcd\xef\x12", "Edge.Key"}};
    const std::string zeros((8u << 20) + 64, '\0');
    for (const Case& c : cases) {
        for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
            SCOPED_TRACE(std::string(c.threat) + " cut " + std::to_string(cut));
            std::string file = zeros;
            file.replace((4u << 20) - cut, c.bytes.size(), c.bytes);
            ScanOutcome outcome = ScanBytes(file);
            EXPECT_EQ(outcome.verdict, 1);
            EXPECT_EQ(outcome.name, c.threat);
        }
    }
}

// The scan runs on this thread; another sends the stop once 100 ms have passed, unless
// the scan ended first.
class Stopper {
public:
    explicit Stopper(std::int32_t instance)
        : thread_([this, instance] {
              std::unique_lock<std::mutex> lock(lock_);
              if (!done_.wait_for(lock, std::chrono::milliseconds(100),
                                  [this] { return ended_; })) {
                  EngineTest::Engine().stop(instance);
                  sent_ = true;
              }
          }) {}
    ~Stopper() { End(); }
    void End() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            ended_ = true;
        }
        done_.notify_all();
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    bool Sent() const { return sent_; }

private:
    std::mutex lock_;
    std::condition_variable done_;
    bool ended_ = false;
    bool sent_ = false;
    std::thread thread_;
};

TEST_F(HostileInput, AStopDuringALongScanEndsItIncomplete) {
    for (const Hostile::Case& c : Hostile::LongCases()) {
        SCOPED_TRACE(c.recipe);
        std::wstring path = dir_ / L"long.bin";
        TestSupport::WriteBytes(path, c.make(c.size));
        ScanOutcome outcome;
        {
            Stopper stopper(scanner_.number());
            outcome = scanner_.Scan(path);
            stopper.End();
            // Each of these takes seconds without a stop.
            ASSERT_TRUE(stopper.Sent()) << "ended first with verdict " << outcome.verdict;
        }
        EXPECT_EQ(outcome.verdict, Quorin::VerdictIncomplete);
        EXPECT_TRUE(outcome.result.statusFlags & Quorin::CoreStatusStopped);
        EXPECT_EQ(outcome.name, "");
    }
}

} // namespace
