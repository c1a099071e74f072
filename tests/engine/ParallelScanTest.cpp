// Large files scanned with the instance's workers give what the scanning thread alone
// gives: the same verdict, threat name, status, curable flag and notifications, over the
// large hostile cases, every cut of a threat by a window edge and random files holding
// many matches; and a stop while the workers search ends the scan at once.
#include "EngineHarness.h"
#include "HostileInputs.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

using EngineTest::ScanOutcome;
namespace Hostile = EngineTest::Hostile;

constexpr std::size_t MB = 1u << 20;

std::string RandomBytes(std::uint32_t seed, std::size_t size) {
    std::string out(size, '\0');
    for (char& c : out) {
        seed = seed * 1103515245u + 12345u;
        // Mostly a few values, so that short pieces recur, with stretches of zeros.
        c = static_cast<char>((seed >> 24) < 40 ? 0 : "\x01\x02\x03\xe8\x8b\x55"[(seed >> 16) % 6]);
    }
    return out;
}

// Signatures cut from the random files (fixed bytes, `??`, `{0-3}` gaps), many of which
// match in several of them.
std::string RandomSignatures(const std::vector<std::string>& files) {
    std::string ndb;
    std::uint32_t seed = 99;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (int k = 0; k < 300; ++k) {
        const std::string& file = files[next() % files.size()];
        const std::size_t length = 6 + next() % 10;
        const std::size_t at = next() % (file.size() - length);
        std::string hex = EngineTest::Hex(file.substr(at, length));
        if (k % 3 == 1) {
            hex.replace(4, 2, "??");
        } else if (k % 3 == 2) {
            hex.insert(6, "{0-3}");
        }
        ndb += "Random." + std::to_string(k) + ":0:*:" + hex + "\n";
    }
    return ndb;
}

class ParallelScan : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<TestSupport::TempDir>(L"E:\\", L"parallel");
        for (std::uint32_t seed = 1; seed <= 3; ++seed) {
            randomFiles_.push_back(RandomBytes(seed, 10 * MB + seed * 4099));
        }
        auto files = Hostile::BaseFiles();
        files.emplace_back(L"random.ndb", RandomSignatures(randomFiles_));
        bases_ = std::make_unique<EngineTest::LoadedBases>(files);
    }
    static void TearDownTestSuite() {
        bases_.reset();
        randomFiles_.clear();
        dir_.reset();
    }

    // A scanner instance whose workers number `workers` (read at its first large file).
    static std::unique_ptr<EngineTest::ScannerInstance> WithWorkers(const char* workers) {
        SetEnvironmentVariableA("QUORIN_WORKERS", workers);
        auto scanner = std::make_unique<EngineTest::ScannerInstance>();
        // A first large file starts the workers while the variable holds.
        std::wstring path = *dir_ / L"start.bin";
        TestSupport::WriteBytes(path, std::string(9 * MB, 'x'));
        scanner->Scan(path);
        SetEnvironmentVariableA("QUORIN_WORKERS", nullptr);
        return scanner;
    }

    static inline std::unique_ptr<EngineTest::LoadedBases> bases_;
    static inline std::vector<std::string> randomFiles_;
    static inline std::unique_ptr<TestSupport::TempDir> dir_;
};

TEST_F(ParallelScan, WorkersGiveWhatOneThreadGives) {
    auto alone = WithWorkers("1");
    auto several = WithWorkers("4");
    std::vector<std::pair<std::string, std::string>> files;
    for (const Hostile::Case& c : Hostile::Cases()) {
        if (c.size > 8 * MB && c.size <= 16 * MB) {
            files.emplace_back(c.recipe, c.make(c.size));
        }
    }
    const std::string zeros(9 * MB, '\0');
    for (std::size_t edge : {4 * MB, 8 * MB}) {
        for (std::size_t cut = 0; cut <= 17; cut += 4) {
            std::string file = zeros;
            file.replace(edge - cut, 17, "ZIP-MEMBER-THREAT");
            files.emplace_back("threat cut by an edge at " + std::to_string(edge - cut), file);
        }
    }
    for (std::size_t k = 0; k < randomFiles_.size(); ++k) {
        files.emplace_back("random file " + std::to_string(k), randomFiles_[k]);
    }
    std::size_t detected = 0;
    for (const auto& [what, bytes] : files) {
        SCOPED_TRACE(what);
        std::wstring path = *dir_ / L"large.bin";
        TestSupport::WriteBytes(path, bytes);
        alone->ClearNotifications();
        several->ClearNotifications();
        ScanOutcome one = alone->Scan(path);
        ScanOutcome many = several->Scan(path);
        EXPECT_EQ(many.verdict, one.verdict);
        EXPECT_EQ(many.name, one.name);
        EXPECT_EQ(many.result.statusFlags, one.result.statusFlags);
        EXPECT_EQ(many.result.curable, one.result.curable);
        EXPECT_EQ(many.result.objectsExamined, one.result.objectsExamined);
        ASSERT_EQ(many.result.statusFlags & Quorin::CoreStatusStopped, 0u);
        auto a = alone->Notifications();
        auto b = several->Notifications();
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t n = 0; n < a.size(); ++n) {
            EXPECT_EQ(a[n].object, b[n].object);
            EXPECT_EQ(a[n].verdict, b[n].verdict);
            EXPECT_EQ(a[n].threat, b[n].threat);
        }
        detected += one.verdict == 1;
    }
    // The random files hold matches of many signatures: which one is named is the test.
    EXPECT_GE(detected, randomFiles_.size());
}

TEST_F(ParallelScan, AStopWhileTheWorkersSearchEndsTheScanAtOnce) {
    auto several = WithWorkers("4");
    // Filler on which 200 anchors hit at every other byte: the search takes seconds.
    std::string filler;
    filler.reserve(96 * MB);
    while (filler.size() < 96 * MB) {
        filler += "\xcc\x90";
    }
    std::wstring path = *dir_ / L"filler.bin";
    TestSupport::WriteBytes(path, filler);
    // Three stops: the quickest ends within 50 ms (one may meet a busy machine's
    // scheduler), and none takes long.
    std::vector<std::chrono::steady_clock::duration> took;
    for (int round = 0; round < 3; ++round) {
        std::chrono::steady_clock::time_point sent{};
        std::thread stopper([&] {
            Sleep(300);
            sent = std::chrono::steady_clock::now();
            EngineTest::Engine().stop(several->number());
        });
        ScanOutcome outcome = several->Scan(path);
        const auto ended = std::chrono::steady_clock::now();
        stopper.join();
        ASSERT_TRUE(outcome.result.statusFlags & Quorin::CoreStatusStopped)
            << "ended before the stop, verdict " << outcome.verdict;
        EXPECT_EQ(outcome.verdict, Quorin::VerdictIncomplete);
        took.push_back(ended - sent);
    }
    std::sort(took.begin(), took.end());
    EXPECT_LT(took.front(), std::chrono::milliseconds(50));
    EXPECT_LT(took.back(), std::chrono::milliseconds(500));
}

} // namespace
