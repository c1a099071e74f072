// A member too large to hold in memory is written to a temporary file of the engine's own
// as it is decoded (the folder TMP names). A stop while it is written or examined ends
// the scan at once; a volume that fills up while it is written leaves the member to be
// examined in memory; and no temporary file is ever left behind.
#include "EngineHarness.h"
#include "HostileInputs.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace {

using EngineTest::ScanOutcome;
namespace Hostile = EngineTest::Hostile;
using Clock = std::chrono::steady_clock;

constexpr std::size_t MB = 1u << 20;
// A tmpfs volume of 16 MB that the test's command mounts (with-small-temp-volume.sh).
const std::wstring kSmallVolume = L"D:\\spill-volume";

struct TempFiles {
    std::size_t count = 0;
    std::uint64_t largest = 0;
};

// The engine's temporary files in `folder`.
TempFiles TempFilesIn(const std::wstring& folder) {
    TempFiles files;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\qrn*.tmp").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return files;
    }
    do {
        ++files.count;
        files.largest =
            std::max(files.largest, std::uint64_t{found.nFileSizeHigh} << 32 | found.nFileSizeLow);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return files;
}

class SpilledMembers : public testing::Test {
protected:
    static void SetUpTestSuite() {
        bases_ = std::make_unique<EngineTest::LoadedBases>(Hostile::BaseFiles());
    }
    static void TearDownTestSuite() { bases_.reset(); }

    void SetUp() override {
        savedLength_ = GetEnvironmentVariableW(L"TMP", saved_, MAX_PATH + 1);
        UseTempFolder(temp_.path());
    }
    void TearDown() override {
        SetEnvironmentVariableW(L"TMP", savedLength_ != 0 ? saved_ : nullptr);
    }
    void UseTempFolder(const std::wstring& folder) {
        tempFolder_ = folder;
        SetEnvironmentVariableW(L"TMP", folder.c_str());
    }

    ScanOutcome ScanBytes(const std::string& bytes) {
        path_ = dir_ / L"spilled.zip";
        TestSupport::WriteBytes(path_, bytes);
        return scanner_.Scan(path_);
    }

    static inline std::unique_ptr<EngineTest::LoadedBases> bases_;
    EngineTest::ScannerInstance scanner_;
    // Not on E:, whose root a console test scans whole.
    TestSupport::TempDir dir_{L"D:\\", L"spilled"};
    TestSupport::TempDir temp_{L"D:\\", L"spilled-temp"};
    std::wstring tempFolder_;
    std::wstring path_;
    wchar_t saved_[MAX_PATH + 1] = {};
    DWORD savedLength_ = 0;
};

TEST_F(SpilledMembers, AStopWhileAMemberIsWrittenOrExaminedEndsTheScanAndLeavesNoFile) {
    // 48 MB of the matcher's costliest case: written in a fraction of a second, matched
    // in seconds.
    const std::size_t size = 48 * MB;
    const std::string zip = Hostile::StoredDeflate64Zip(Hostile::BudgetCase(size));
    path_ = dir_ / L"spilled.zip";
    TestSupport::WriteBytes(path_, zip);
    for (bool written : {false, true}) {
        SCOPED_TRACE(written ? "while examined" : "while written");
        // Another thread sends the stop once the temporary file is there (and, for the
        // examination, once all of the member is in it); it gives up after 60 s.
        std::atomic<bool> ended{false};
        std::atomic<bool> sent{false};
        Clock::time_point stoppedAt{};
        std::thread stopper([&] {
            const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
            while (!ended && Clock::now() < deadline) {
                const TempFiles files = TempFilesIn(tempFolder_);
                if (files.count != 0 && (!written || files.largest >= size)) {
                    stoppedAt = Clock::now();
                    EngineTest::Engine().stop(scanner_.number());
                    sent = true;
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        ScanOutcome outcome = scanner_.Scan(path_);
        const Clock::time_point end = Clock::now();
        ended = true;
        stopper.join();
        ASSERT_TRUE(sent) << "ended first with verdict " << outcome.verdict;
        EXPECT_EQ(outcome.verdict, Quorin::VerdictIncomplete);
        EXPECT_TRUE(outcome.result.statusFlags & Quorin::CoreStatusStopped);
        EXPECT_EQ(outcome.name, "");
        // The engine benchmark measures how soon (--hostile); here only that the stop
        // ended it long before the seconds the scan takes.
        const auto afterStop =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - stoppedAt);
        EXPECT_LT(afterStop.count(), 1000);
        EXPECT_EQ(TempFilesIn(tempFolder_).count, 0u);
    }
}

TEST_F(SpilledMembers, AVolumeThatFillsUpWhileAMemberIsWrittenLeavesItExaminedInMemory) {
    ULARGE_INTEGER total{};
    if (!GetDiskFreeSpaceExW(kSmallVolume.c_str(), nullptr, &total, nullptr) ||
        total.QuadPart > 64 * MB) {
        GTEST_SKIP() << "no small volume at D:\\spill-volume (mounting a tmpfs needs the "
                        "rights to mount)";
    }
    UseTempFolder(kSmallVolume);
    // A threat near the member's end, across the edge of two stored blocks (so that only
    // the member holds it whole).
    std::string infectedMember = Hostile::Noise(24 * MB);
    infectedMember.replace(366 * 0xffff - 8, 17, "ZIP-MEMBER-THREAT");
    const std::string clean = Hostile::Noise(24 * MB);
    // The volume full from the start, and with room for 8 MB of the 24 MB member (a write
    // cut short in its middle): the threat is found, and a clean member is examined whole
    // and clean.
    for (std::uint64_t room : {std::uint64_t{0}, std::uint64_t{8 * MB + 100000}}) {
        const std::wstring padding = kSmallVolume + L"\\padding.bin";
        DeleteFileW(padding.c_str());
        ULARGE_INTEGER free{};
        ASSERT_TRUE(GetDiskFreeSpaceExW(kSmallVolume.c_str(), &free, nullptr, nullptr));
        ASSERT_GT(free.QuadPart, room);
        TestSupport::WriteBytes(padding, std::string(free.QuadPart - room, 'p'));
        for (bool infected : {true, false}) {
            SCOPED_TRACE(testing::Message() << "room " << room << (infected ? ", threat" : ""));
            ScanOutcome outcome =
                ScanBytes(Hostile::StoredDeflate64Zip(infected ? infectedMember : clean));
            EXPECT_EQ(outcome.verdict,
                      infected ? Quorin::VerdictInnerThreat : Quorin::VerdictClean);
            EXPECT_EQ(outcome.name, infected ? "Zip.Threat" : "");
            EXPECT_EQ(TempFilesIn(kSmallVolume).count, 0u);
        }
        DeleteFileW(padding.c_str());
    }
}

} // namespace
