// Whole scans of infected files: backup before the cure, the checksum comparison, the
// re-scan after a cure and its bound, and the statistics.
#include "AvQuarantineManager.h"
#include "FileChecksum.h"
#include "FileOps.h"
#include "Handles.h"
#include "ScanHarness.h"

#include "TestEngine.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

namespace {

using ScanHarness::Text;
using Events = std::vector<std::string>;
using TestEngine::File;

// Container files in the quarantine folder of drive D:.
std::vector<std::wstring> Containers() {
    std::vector<std::wstring> names;
    for (const auto& name : TestSupport::ListFolder(L"D:\\TVR.QUAR")) {
        // The length test comes first because size() - 4 would wrap on a shorter name and make
        // substr throw. A name that is just ".tqr" is left out too.
        if (name.size() > 4 && name.substr(name.size() - 4) == L".tqr") {
            names.push_back(name);
        }
    }
    return names;
}

// CoreFScan calls of the engine as their modes: "0" detect, "1" cure.
std::string ScanModes(const std::wstring& bases) {
    std::string modes;
    for (const auto& line : TestEngine::CallsStartingWith(bases, "CoreFScan")) {
        // "CoreFScan <instance> <mode> <path>"
        size_t mode = line.find(' ', line.find(' ') + 1) + 1;
        // One character per call, in call order: "010" reads as detect, cure, detect.
        modes += line[mode];
    }
    return modes;
}

// The store attaches the test drives only: no test reads or writes quarantine on C:.
UINT WINAPI OnlyTestDrivesFixed(LPCWSTR root) {
    // The comparison takes upper-case drive letters. D: and E: keep their real type, while another
    // root is reported as having no root directory.
    return (root[0] == L'D' || root[0] == L'E') ? GetDriveTypeW(root) : DRIVE_NO_ROOT_DIR;
}

// The quarantine is set up once for the suite, so containers pile up from test to test. Tests
// therefore compare against the count taken in SetUp and look entries up by path instead of
// expecting an empty store.
class CureScan : public ScanHarness::ScanTest {
protected:
    static void SetUpTestSuite() {
        // Installed before Init, so that the drive filter is already in place when the store comes
        // up; TearDownTestSuite undoes the two in reverse order.
        AvQuarantineManager::SetDriveTypeQuery(&OnlyTestDrivesFixed);
        AvQuarantineManager::Init();
    }
    static void TearDownTestSuite() {
        AvQuarantineManager::Release();
        AvQuarantineManager::SetDriveTypeQuery(nullptr);
    }

    void SetUp() override {
        ScanTest::SetUp();
        // Baseline for NewContainers: copies left by earlier tests are in this count and so drop
        // out of the difference.
        containersBefore = Containers().size();
    }

    // Scans the single file `name` with `content`; returns its path.
    std::wstring ScanFile(const std::wstring& name, const std::string& content) {
        std::wstring path = Write(name, content);
        task = MakeTask({path});
        RunScan(task);
        return path;
    }

    // Expected events of a one-file scan, with `threats` between the object and its progress. The
    // first "Progress 100" belongs to the single file (1 of 1), the second to the end of the scan;
    // a scan without targets reports just the latter.
    Events ScanEvents(const std::wstring& path, const Events& threats) const {
        Events events{"EngineReady 1", "ScanStarted", "Object " + Text(path)};
        events.insert(events.end(), threats.begin(), threats.end());
        events.insert(events.end(), {"Progress 100", "Progress 100", "ScanFinished 1"});
        return events;
    }

    // The subtraction is unsigned, so it relies on no container disappearing during a test: one
    // fewer than at the start would give a huge number, not -1.
    size_t NewContainers() const { return Containers().size() - containersBefore; }

    // Kept in the fixture so that tests can read the statistics after ScanFile has returned.
    std::shared_ptr<AvScanTask> task;
    size_t containersBefore = 0;
};

TEST_F(CureScan, ACleanFileIsCheckedOnce) {
    std::wstring path = ScanFile(L"clean.exe", "just bytes");
    EXPECT_EQ(recorder.Events(), ScanEvents(path, {}));
    EXPECT_EQ(task->stats.checked, 1);
    EXPECT_EQ(task->stats.found, 0);
    // A single detect call: with no threat there is neither a cure nor a second look.
    EXPECT_EQ(ScanModes(bases), "0");
}

TEST_F(CureScan, AnUncurableThreatIsReportedAndTheFileLeftAlone) {
    // The file's content is the script the test engine follows: File() collects the answers and
    // Text() turns them into the bytes written to disk. Without Curable() the threat is reported
    // as not curable.
    const std::string content = File().Verdict(1).Name("Trojan.Uncurable").Text();
    std::wstring path = ScanFile(L"uncurable.exe", content);
    EXPECT_EQ(recorder.Events(),
              ScanEvents(path, {"Threat Trojan.Uncurable cured 0 quarantined 0"}));
    auto threats = recorder.Threats();
    ASSERT_EQ(threats.size(), 1u);
    EXPECT_EQ(threats[0].threat.path, path);
    EXPECT_FALSE(threats[0].threat.curable);
    EXPECT_TRUE(threats[0].threat.verdictOne);
    EXPECT_EQ(task->stats.found, 1);
    EXPECT_EQ(task->stats.cured, 0);
    EXPECT_EQ(TestSupport::ReadBytes(path), content);
    // The backup belongs to the cure, so a threat that cannot be cured leaves no container behind.
    EXPECT_EQ(NewContainers(), 0u);
    EXPECT_EQ(ScanModes(bases), "0");
}

TEST_F(CureScan, ACurableThreatIsBackedUpCuredAndScannedAgain) {
    // The cure replaces the whole script by "clean", which holds no verdict, so the re-scan finds
    // nothing and the loop ends after one round.
    const std::string content =
        File().Verdict(2).Name("Worm.Curable").Curable().CureWrite("clean").Text();
    std::wstring path = ScanFile(L"curable.exe", content);
    EXPECT_EQ(recorder.Events(), ScanEvents(path, {"Threat Worm.Curable cured 1 quarantined 1"}));
    auto threats = recorder.Threats();
    ASSERT_EQ(threats.size(), 1u);
    EXPECT_TRUE(threats[0].threat.curable);
    // Verdict 2 gives false here, where verdict 1 in the test above gives true, although both
    // count as found.
    EXPECT_FALSE(threats[0].threat.verdictOne);
    EXPECT_EQ(task->stats.found, 1);
    EXPECT_EQ(task->stats.cured, 1);
    EXPECT_EQ(TestSupport::ReadBytes(path), "clean");
    // Detect finds the worm, the cure rewrites the file, and the last detect confirms that the new
    // content is clean.
    EXPECT_EQ(ScanModes(bases), "010");
    // The copy kept before the cure holds the infected bytes.
    ASSERT_EQ(NewContainers(), 1u);
    auto store = AvQuarantineManager::GetStore();
    ASSERT_NE(store, nullptr);
    QuarantineEntryList entries;
    AvQuarantineManager::GetEntries(entries);
    // Looked up by original path, since the list can also hold entries from other tests of the
    // suite.
    auto entry = std::find_if(entries.begin(), entries.end(),
                              [&](const auto& e) { return e.second.OriginalPath == path; });
    ASSERT_NE(entry, entries.end());
    // Restored beside the original, so the cured file is not overwritten and the two contents can
    // be compared separately.
    const std::wstring restored = Path(L"restored.exe");
    store->Restore(entry->first, restored, true);
    EXPECT_EQ(TestSupport::ReadBytes(restored), content);
}

TEST_F(CureScan, ACureThatLeavesTheBytesUnchangedIsNotCounted) {
    // Without CureWrite the cure call leaves the bytes as they were. Equal checksums before and
    // after mean that nothing was cured, whatever the engine answers.
    const std::string content = File().Verdict(1).Name("Virus.Stubborn").Curable().Text();
    std::wstring path = ScanFile(L"stubborn.exe", content);
    EXPECT_EQ(recorder.Events(), ScanEvents(path, {"Threat Virus.Stubborn cured 0 quarantined 1"}));
    EXPECT_EQ(task->stats.found, 1);
    EXPECT_EQ(task->stats.cured, 0);
    EXPECT_EQ(TestSupport::ReadBytes(path), content);
    // No second detect: the re-scan follows a cure that counted. The backup had been made by then,
    // hence "quarantined 1" above.
    EXPECT_EQ(ScanModes(bases), "01");
}

// Without a copy in the quarantine the engine is never asked to cure.
TEST_F(CureScan, ACurableThreatThatCannotBeBackedUpIsLeftUntouched) {
    // With the store released no copy can be kept. Init follows straight after the scan because
    // the other tests of the suite share the store.
    AvQuarantineManager::Release();
    const std::string content =
        File().Verdict(1).Name("Worm.NoBackup").Curable().CureWrite("clean").Text();
    std::wstring path = ScanFile(L"nobackup.exe", content);
    AvQuarantineManager::Init();
    EXPECT_EQ(recorder.Events(), ScanEvents(path, {"Threat Worm.NoBackup cured 0 quarantined 0"}));
    EXPECT_EQ(task->stats.found, 1);
    EXPECT_EQ(task->stats.cured, 0);
    EXPECT_EQ(TestSupport::ReadBytes(path), content);
    EXPECT_EQ(ScanModes(bases), "0");
}

TEST_F(CureScan, ARefusedCureIsNotCounted) {
    const std::string content =
        File().Verdict(1).Name("Virus.Refused").Curable().CureDone(0).CureWrite("x").Text();
    std::wstring path = ScanFile(L"refused.exe", content);
    EXPECT_EQ(recorder.Events(), ScanEvents(path, {"Threat Virus.Refused cured 0 quarantined 1"}));
    EXPECT_EQ(task->stats.cured, 0);
    EXPECT_EQ(ScanModes(bases), "01");
}

// Only the file's own verdict is processed; threats inside it show up as objects.
TEST_F(CureScan, ThreatsReportedOnlyByNotificationsAreNotProcessed) {
    // This file has an inner threat but no verdict of its own, so it adds an "Inner" event and
    // nothing to the threats or to `found`.
    const std::wstring innerOnly =
        Write(L"archive.zip", File().Notify(2, "archive.zip/inner.exe", "Worm.Inner").Text());
    const std::wstring both =
        Write(L"dropper.exe", File()
                                  .Notify(2, "dropper.exe/payload", "Worm.Payload")
                                  .Verdict(1)
                                  .Name("Trojan.Dropper")
                                  .Text());
    task = MakeTask({innerOnly, both});
    RunScan(task);
    // Progress counts targets, not inner objects: 50 after one of two, 100 after the second, then
    // the closing 100.
    EXPECT_EQ(recorder.Events(),
              (Events{"EngineReady 1", "ScanStarted", "Object " + Text(innerOnly),
                      "Inner archive.zip/inner.exe", "Progress 50", "Object " + Text(both),
                      "Inner dropper.exe/payload", "Threat Trojan.Dropper cured 0 quarantined 0",
                      "Progress 100", "Progress 100", "ScanFinished 1"}));
    auto threats = recorder.Threats();
    ASSERT_EQ(threats.size(), 1u);
    EXPECT_FALSE(threats[0].threat.viaNotification);
    EXPECT_EQ(threats[0].threat.path, both);
    EXPECT_EQ(task->stats.checked, 2);
    EXPECT_EQ(task->stats.found, 1);
}

// The engine reports an object inside the file during the cure call: that is no threat
// of the file, which was cured, and the report names the file and its own threat.
TEST_F(CureScan, AThreatReportedInsideTheFileDuringItsCureIsNotTheFilesThreat) {
    const std::string content = File()
                                    .Verdict(1)
                                    .Name("Trojan.Packed")
                                    .Curable()
                                    .CureWrite("clean")
                                    .StepsOn("cure")
                                    .Notify(2, "packed.exe/inner", "Worm.Inner")
                                    .Text();
    std::vector<AvCore::Threat> found;
    std::wstring path;
    // The scanner does not exist until the scan starts, and ScanFile starts it in the same call
    // that builds the task. ScanStarted is thus the moment to connect to the scanner's own signal.
    manager->ScanStarted.connect([&] {
        manager->GetCurrentTask()->scanner->ThreatFound.connect(
            [&](const AvCore::Threat& threat) { found.push_back(threat); });
    });
    path = ScanFile(L"packed.exe", content);
    EXPECT_EQ(recorder.Events(), ScanEvents(path, {"Inner packed.exe/inner",
                                                   "Threat Trojan.Packed cured 1 quarantined 1"}));
    const auto threats = recorder.Threats();
    ASSERT_EQ(threats.size(), 1u);
    EXPECT_EQ(threats[0].threat.path, path);
    EXPECT_EQ(threats[0].threat.name, L"Trojan.Packed");
    EXPECT_FALSE(threats[0].threat.viaNotification);
    EXPECT_EQ(task->stats.found, 1);
    EXPECT_EQ(task->stats.cured, 1);
    // The inner object's threat was still announced as found.
    ASSERT_EQ(found.size(), 2u);
    // Index 1, because the file's own threat was announced first, by the detect call; the inner
    // one follows during the cure.
    EXPECT_EQ(found[1].name, L"Worm.Inner");
    EXPECT_TRUE(found[1].viaNotification);
}

// The file is held open with delete access, which neither the quarantine's nor the
// checksum's sharing allows, from the detect call's notification on: no copy can be
// kept, so the file is not cured.
TEST_F(CureScan, AFileUnreadableBeforeTheCureIsNotCured) {
    // Notify(0) reports the file itself as an inner object, which gives the listener below a
    // moment inside the detect call to take the handle.
    const std::string content =
        File().Verdict(1).Name("Trojan.Locked").Curable().Notify(0).CureWrite("clean").Text();
    const std::wstring path = Write(L"locked.exe", content);
    Tavrix::unique_hfile holder;
    manager->ObjectScanned.connect([&](const wchar_t*, AvCore::ObjectType, bool isInner) {
        // The empty-holder test opens the file once, even if more inner notifications arrive.
        if (isInner && !holder) {
            holder.reset(CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr));
            EXPECT_TRUE(holder);
            // Proves that the lock works before the scan's result is judged by it.
            EXPECT_EQ(FileChecksum(path), -1);
        }
    });
    task = MakeTask({path});
    RunScan(task);
    // Closed before ReadBytes below, which must be able to open the file.
    holder.reset();
    EXPECT_EQ(recorder.Events(),
              (Events{"EngineReady 1", "ScanStarted", "Object " + Text(path), "Inner " + Text(path),
                      "Threat Trojan.Locked cured 0 quarantined 0", "Progress 100", "Progress 100",
                      "ScanFinished 1"}));
    EXPECT_EQ(task->stats.found, 1);
    EXPECT_EQ(task->stats.cured, 0);
    EXPECT_EQ(TestSupport::ReadBytes(path), content);
    EXPECT_EQ(NewContainers(), 0u);
    EXPECT_EQ(ScanModes(bases), "0");
}

// An engine that changes the file on every cure and finds it infected again.
class RelapsingScan : public CureScan {
protected:
    // Replaces the base SetUp instead of extending it, because the bases folder must hold the
    // relapsing engine. The recorder is attached before LoadEngine so that "EngineReady 1" is
    // recorded, and the container baseline is taken here again.
    void SetUp() override {
        CreateDirectoryW(bases.c_str(), nullptr);
        const std::wstring engine =
            TestSupport::ModuleDir() + L"scan-engines\\relapsing\\Quorin.DLL";
        ASSERT_TRUE(CopyFileW(engine.c_str(), (bases + L"\\Quorin.DLL").c_str(), FALSE));
        manager = std::make_unique<AvEngineManager>();
        recorder.Attach(*manager);
        manager->LoadEngine(bases);
        ASSERT_TRUE(manager->HasEngine());
        containersBefore = Containers().size();
    }
};

TEST_F(RelapsingScan, TheReScanAfterCuresIsBounded) {
    std::wstring path = ScanFile(L"relapsing.exe", "infected");
    // Taken from the scanner's own limit, so the expectations follow if it changes. With a limit
    // of 2 the file would end as "infected++", with two threats, two cures and two containers.
    const int rounds = AvEngineScanFile::MaxCureRounds;
    Events threats(rounds, "Threat Test.Relapsing cured 1 quarantined 1");
    EXPECT_EQ(recorder.Events(), ScanEvents(path, threats));
    EXPECT_EQ(task->stats.found, rounds);
    EXPECT_EQ(task->stats.cured, rounds);
    EXPECT_EQ(TestSupport::ReadBytes(path), "infected" + std::string(rounds, '+'));
    // Each round backs up the file anew, since its bytes differ from those of the round before.
    EXPECT_EQ(NewContainers(), static_cast<size_t>(rounds));
}

} // namespace
