// Scanning and curing through a scanner: verdicts, threats, notifications, stop, the
// thread binding of notifications and the bookkeeping of live scanners.
#include "EngineFixture.h"

#include <AvCoreScannerImpl.h>

#include <stdexcept>
#include <thread>

namespace {

using AvCore::CAvCoreScanner;
using AvCore::ObjectType;
using AvCore::Threat;
using TestEngine::File;

// One ObjectScanned emission. The name is an own copy, so it can be checked after the emitter's
// pointer is no longer valid.
struct ScannedObject {
    std::wstring name;
    ObjectType type;
    bool inner;
};

// Keeps copies of everything a scanner emits.
struct Recorder {
    // Both slots capture this, so a recorder must keep its address and outlive every scan that can
    // emit. The tests therefore hold it through a unique_ptr.
    explicit Recorder(CAvCoreScanner& scanner) {
        scanner.ObjectScanned.connect([this](const wchar_t* object, ObjectType type, bool inner) {
            objects.push_back({object, type, inner});
        });
        scanner.ThreatFound.connect([this](const Threat& threat) { threats.push_back(threat); });
    }
    std::vector<ScannedObject> objects;
    std::vector<Threat> threats;
};

// Fixture with one scanner and its recorder. Nothing is created until a test calls Start, so a
// test can also start the engine alone and create scanners with other arguments.
class ScannerTest : public EngineFixture {
protected:
    // A failed ASSERT_TRUE leaves only this function, not the calling test. It stands before the
    // recorder because that dereferences the scanner.
    void Start(const std::string& script = {}) {
        StartEngine(script);
        scanner_ = core_->CreateScanner(-1, nullptr);
        ASSERT_TRUE(scanner_);
        recorder_ = std::make_unique<Recorder>(*scanner_);
    }

    // Destroys the scanner first: it holds the library.
    ~ScannerTest() override {
        // This body runs before the destructor of EngineFixture, so the scanner is released while
        // the fixture is still whole.
        recorder_.reset();
        scanner_.reset();
    }

    std::shared_ptr<CAvCoreScanner> scanner_;
    std::unique_ptr<Recorder> recorder_;
};

// One file and what scanning it must give: clean is the expected return value of Scan, and the two
// flags after it are compared only when a threat is expected.
struct Verdict {
    const char* label;
    std::string content;
    bool clean;
    bool verdictOne;
    bool curable;
    // GoogleTest finds this by argument-dependent lookup and prints the label in place of the
    // struct's bytes.
    friend void PrintTo(const Verdict& c, std::ostream* out) { *out << c.label; }
};

class ScanVerdict : public ScannerTest, public ::testing::WithParamInterface<Verdict> {};

// Checks the three results of a scan together: the return value, the recorded threat and the call
// the engine logged.
TEST_P(ScanVerdict, BecomesTheResultAndAThreat) {
    const Verdict& c = GetParam();
    Start();
    const std::wstring path = WriteFile(L"sample.bin", c.content);
    EXPECT_EQ(scanner_->Scan(path), c.clean);
    // None of these files carries a notification, and the scanned file itself is not emitted
    // through ObjectScanned.
    EXPECT_TRUE(recorder_->objects.empty());
    ASSERT_EQ(recorder_->threats.size(), c.clean ? 0u : 1u);
    if (!c.clean) {
        const Threat& threat = recorder_->threats[0];
        EXPECT_EQ(threat.name, L"Trojan.Test");
        EXPECT_EQ(threat.path, path);
        EXPECT_EQ(threat.type, ObjectType::File);
        EXPECT_FALSE(threat.viaNotification);
        EXPECT_EQ(threat.verdictOne, c.verdictOne);
        EXPECT_EQ(threat.curable, c.curable);
    }
    // Exactly one engine call for each Scan, clean or not. The second number is 0 here and 1 for a
    // cure.
    EXPECT_EQ(Calls("CoreFScan"),
              std::vector<std::string>{"CoreFScan 2 0 " + TestSupport::Narrow(path)});
}

// Gives each detection the same threat name, so that the test can compare against one fixed text.
// The result can be extended, as in Detected(1).Curable(1).
File Detected(std::int32_t verdict) {
    return File().Verdict(verdict).Name("Trojan.Test");
}

// Only verdicts 1 and 2 make a threat; 0, 3 and -1 count as clean. The whole value is compared:
// 257 is 0x101, whose low byte is 1, and it is still clean. A curable value of 2 does not count as
// curable.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScanVerdict,
    ::testing::Values(
        Verdict{"NoDirective", "MZ plain bytes", true, false, false},
        Verdict{"Zero", Detected(0).Text(), true, false, false},
        Verdict{"One", Detected(1).Text(), false, true, false},
        Verdict{"Two", Detected(2).Text(), false, false, false},
        Verdict{"OneCurable", Detected(1).Curable(1).Text(), false, true, true},
        Verdict{"CurableTwoIsNotCurable", Detected(2).Curable(2).Text(), false, false, false},
        Verdict{"Three", Detected(3).Text(), true, false, false},
        Verdict{"Negative", Detected(-1).Text(), true, false, false},
        Verdict{"LowByteOneOfTheResultIsNotOne", Detected(257).Text(), true, false, false}),
    [](const auto& info) { return std::string(info.param.label); });

// The return value alone does not tell a missing file from a clean one: both give true and no
// threat.
TEST_F(ScannerTest, FileThatCannotBeOpenedIsClean) {
    Start();
    EXPECT_TRUE(scanner_->Scan(dir_ / L"missing.exe"));
    EXPECT_TRUE(recorder_->threats.empty());
}

// One cure attempt: done is the expected return value, and reachesEngine tells whether the engine
// may be called at all.
struct Cure {
    const char* label;
    std::int32_t action;
    std::string content;
    bool done;
    bool reachesEngine;
    friend void PrintTo(const Cure& c, std::ostream* out) { *out << c.label; }
};

class CureAction : public ScannerTest, public ::testing::WithParamInterface<Cure> {};

// Separates two ways to fail: the engine ran but did not report the cure, or the action was
// refused before any engine call.
TEST_P(CureAction, IsDoneOnlyWhenTheEngineSaysSo) {
    const Cure& c = GetParam();
    Start();
    const std::wstring path = WriteFile(L"infected.exe", c.content);
    EXPECT_EQ(scanner_->Cure(path, c.action), c.done);
    // A cure records no threat of its own, whatever the engine's verdict.
    EXPECT_TRUE(recorder_->threats.empty());
    const std::vector<std::string> scans = Calls("CoreFScan");
    if (c.reachesEngine) {
        EXPECT_EQ(scans, std::vector<std::string>{"CoreFScan 2 1 " + TestSupport::Narrow(path)});
    } else {
        EXPECT_TRUE(scans.empty());
    }
}

// Action 1 is the only one passed on. Action 2 returns false without a call even though its file
// is set to CureDone(2), and with action 1 a CureDone of 0 or 2 is not a success.
INSTANTIATE_TEST_SUITE_P(
    Cases, CureAction,
    ::testing::Values(Cure{"Cured", 1, Detected(1).CureDone(1).Text(), true, true},
                      Cure{"CuredVerdictTwo", 1, Detected(2).Curable(1).Text(), true, true},
                      Cure{"NotCured", 1, Detected(1).CureDone(0).Text(), false, true},
                      Cure{"OtherActionDone", 1, Detected(1).CureDone(2).Text(), false, true},
                      Cure{"ActionZero", 0, Detected(1).CureDone(1).Text(), false, false},
                      Cure{"ActionTwo", 2, Detected(1).CureDone(2).Text(), false, false},
                      Cure{"ActionNegative", -1, Detected(1).CureDone(1).Text(), false, false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ScannerTest, NotificationsDuringACureAreThreats) {
    Start();
    const std::wstring path = WriteFile(
        L"packed.exe", Detected(1).CureDone(1).Notify(2, "inner.exe", "Worm.Inner").Text());
    EXPECT_TRUE(scanner_->Cure(path, 1));
    // The file's own verdict of 1 adds nothing during a cure, so the single threat is the one from
    // the notification.
    ASSERT_EQ(recorder_->threats.size(), 1u);
    EXPECT_TRUE(recorder_->threats[0].viaNotification);
    EXPECT_EQ(recorder_->threats[0].name, L"Worm.Inner");
}

// The file has verdict 1 and curable 1, its member is notified with verdict 2. The flags of the
// one must not leak into the threat of the other.
TEST_F(ScannerTest, TwoThreatsInOneScanHaveTheirOwnIdsAndFlags) {
    Start();
    const std::wstring path = WriteFile(
        L"archive.zip", Detected(1).Curable(1).Notify(2, "archive.zip/a.exe", "Worm.A").Text());
    EXPECT_FALSE(scanner_->Scan(path));
    ASSERT_EQ(recorder_->threats.size(), 2u);
    // The member comes first, because notifications arrive while the engine is still scanning and
    // the file's own threat follows from the result.
    const Threat& inner = recorder_->threats[0];
    const Threat& outer = recorder_->threats[1];
    EXPECT_NE(inner.id, outer.id);
    EXPECT_EQ(inner.path, L"archive.zip/a.exe");
    EXPECT_EQ(inner.name, L"Worm.A");
    EXPECT_TRUE(inner.viaNotification);
    EXPECT_FALSE(inner.verdictOne);
    EXPECT_FALSE(inner.curable);
    EXPECT_EQ(outer.path, path);
    EXPECT_FALSE(outer.viaNotification);
    EXPECT_TRUE(outer.verdictOne);
    EXPECT_TRUE(outer.curable);
    // Verdict 1 is the file's own threat: no inner object is named, not even the member.
    EXPECT_EQ(inner.innerObject, L"");
    EXPECT_EQ(outer.innerObject, L"");
    // Only the notified member is an object; the archive appears among the threats alone.
    ASSERT_EQ(recorder_->objects.size(), 1u);
    EXPECT_EQ(recorder_->objects[0].name, L"archive.zip/a.exe");
    EXPECT_EQ(recorder_->objects[0].type, ObjectType::File);
    EXPECT_TRUE(recorder_->objects[0].inner);
}

// Verdict 2 names the inner object that held the threat: the last one reported as a
// threat during that call, and none from an earlier call.
TEST_F(ScannerTest, AnInnerThreatIsNamedByTheFilesOwnThreat) {
    Start();
    // The clean member is notified before the infected one, so naming the first object seen would
    // give the wrong text.
    const std::wstring archive =
        WriteFile(L"nested.zip", Detected(2)
                                     .Notify(0, "nested.zip/clean.txt", "")
                                     .Notify(1, "nested.zip/a/b.txt", "Worm.B")
                                     .Text());
    // Also verdict 2 but without notifications, which would expose a name kept from the archive
    // scanned before it.
    const std::wstring plain = WriteFile(L"plain.exe", Detected(2).Text());
    EXPECT_FALSE(scanner_->Scan(archive));
    EXPECT_FALSE(scanner_->Scan(plain));
    // Two threats come from the archive, its member and then the archive itself, and the third
    // from the plain file.
    ASSERT_EQ(recorder_->threats.size(), 3u);
    EXPECT_EQ(recorder_->threats[0].innerObject, L"");
    EXPECT_EQ(recorder_->threats[1].path, archive);
    EXPECT_EQ(recorder_->threats[1].innerObject, L"nested.zip/a/b.txt");
    EXPECT_EQ(recorder_->threats[2].path, plain);
    EXPECT_EQ(recorder_->threats[2].innerObject, L"");
}

// A threat nested in archives is named by the innermost object, not by the inner archive
// the engine reports after it.
TEST_F(ScannerTest, ANestedThreatIsNamedByTheInnermostObject) {
    Start();
    // The engine reports the contents first and the archive around them second, so simply taking
    // the last threat would name a.zip/inner.zip.
    const std::wstring archive =
        WriteFile(L"a.zip", Detected(2)
                                .Notify(1, "a.zip/inner.zip/c.txt", "Worm.C")
                                .Notify(2, "a.zip/inner.zip", "Worm.C")
                                .Text());
    EXPECT_FALSE(scanner_->Scan(archive));
    ASSERT_EQ(recorder_->threats.size(), 3u);
    EXPECT_EQ(recorder_->threats[2].path, archive);
    EXPECT_EQ(recorder_->threats[2].innerObject, L"a.zip/inner.zip/c.txt");
}

// A file's notifications and how many objects and threats must come out of them.
struct Notification {
    const char* label;
    File file;
    std::size_t objects;
    std::size_t threats;
    friend void PrintTo(const Notification& c, std::ostream* out) { *out << c.label; }
};

class NotificationCase : public ScannerTest, public ::testing::WithParamInterface<Notification> {};

// The return value of Scan is left unchecked, since only the emissions matter here.
TEST_P(NotificationCase, IsReportedOrIgnored) {
    const Notification& c = GetParam();
    Start();
    scanner_->Scan(WriteFile(L"n.bin", c.file.Text()));
    EXPECT_EQ(recorder_->objects.size(), c.objects);
    EXPECT_EQ(recorder_->threats.size(), c.threats);
}

// The last argument of Notify is the instance, accepted from 1 to 64. Each accepted notification
// is an object, and a threat only when the low byte of its verdict is 1 or 2: 0x102 has low byte 2
// and counts, unlike in a scan's result. In the row Several three notifications give three
// objects, and the one with verdict 2 gives the only threat.
INSTANTIATE_TEST_SUITE_P(
    Cases, NotificationCase,
    ::testing::Values(Notification{"Instance0", File().Notify(1, "x", "T", 0), 0, 0},
                      Notification{"Instance65", File().Notify(1, "x", "T", 65), 0, 0},
                      Notification{"InstanceNegative", File().Notify(1, "x", "T", -3), 0, 0},
                      // Only the range counts: the scanner is found through the thread.
                      Notification{"Instance1", File().Notify(1, "x", "T", 1), 1, 1},
                      Notification{"Instance64", File().Notify(1, "x", "T", 64), 1, 1},
                      Notification{"FromAnotherThread", File().NotifyFromThread(1, "x", "T"), 0, 0},
                      Notification{"VerdictZero", File().Notify(0, "x", "T"), 1, 0},
                      Notification{"VerdictThree", File().Notify(3, "x", "T"), 1, 0},
                      Notification{"OnlyTheLowByteCounts", File().Notify(0x102, "x", "T"), 1, 1},
                      Notification{"Several", File().Notify(0).Notify(0).Notify(2), 3, 1}),
    [](const auto& info) { return std::string(info.param.label); });

// The recorder builds a std::wstring from the object pointer, which must not be null, so a missing
// name has to reach the slots as an empty text.
TEST_F(ScannerTest, NullNamesInANotificationAreEmpty) {
    Start();
    scanner_->Scan(WriteFile(L"n.bin", File().Notify(1, std::nullopt, std::nullopt).Text()));
    ASSERT_EQ(recorder_->objects.size(), 1u);
    EXPECT_EQ(recorder_->objects[0].name, L"");
    ASSERT_EQ(recorder_->threats.size(), 1u);
    EXPECT_EQ(recorder_->threats[0].path, L"");
    EXPECT_EQ(recorder_->threats[0].name, L"");
}

TEST_F(ScannerTest, NotificationOutsideAScanIsIgnored) {
    Start();
    // Scans first, so that this thread has been bound to the scanner once and the late call tests
    // that the binding has ended.
    scanner_->Scan(WriteFile(L"clean.txt", "clean"));
    // On the thread that scanned, after the scan returned, and on a thread that never did.
    AvCore::OnEngineObject(2, L"late", 1, "Late");
    std::thread([] { AvCore::OnEngineObject(2, L"other", 1, "Other"); }).join();
    EXPECT_TRUE(recorder_->objects.empty());
    EXPECT_TRUE(recorder_->threats.empty());
}

TEST_F(ScannerTest, ThreatNameFillingTheBufferIsReadWithinIt) {
    Start();
    const std::string full(64, 'N');
    // The names have 64 and 72 characters. Both must read as 64: the first leaves no room for a
    // terminator, the second is cut.
    for (const std::string& name : {full, full + "overflow"}) {
        // The recorder gathers across scans, so the second round needs an empty list for its count
        // of 1.
        recorder_->threats.clear();
        scanner_->Scan(WriteFile(L"long.bin", Detected(1).Name(name).Text()));
        ASSERT_EQ(recorder_->threats.size(), 1u);
        EXPECT_EQ(recorder_->threats[0].name, std::wstring(64, L'N'));
    }
}

// A stop applies only to a scan that is running. Here both notifications still arrive and the
// engine gets no CoreStopScan.
TEST_F(ScannerTest, StopBetweenScansIsForgotten) {
    Start();
    scanner_->Stop();
    scanner_->Scan(WriteFile(L"n.bin", File().Notify(0).Notify(2).Text()));
    EXPECT_EQ(recorder_->objects.size(), 2u);
    EXPECT_EQ(recorder_->threats.size(), 1u);
    EXPECT_TRUE(Calls("CoreStopScan").empty());
}

// honourStop chooses whether the scripted engine ends at a stop request, and stopCalls is the
// number of requests expected.
struct StopCase {
    const char* label;
    bool honourStop;
    std::size_t stopCalls;
    friend void PrintTo(const StopCase& c, std::ostream* out) { *out << c.label; }
};

class StopDuringScan : public ScannerTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopDuringScan, AnswersEveryLaterNotificationWithCoreStopScan) {
    Start();
    // Two files act as a handshake: the engine creates reached after the first notification and
    // then waits for go, so Stop falls between known notifications.
    const std::wstring reached = dir_ / L"reached";
    const std::wstring go = dir_ / L"go";
    const std::wstring path = WriteFile(L"big.bin", File()
                                                        .HonourStop(GetParam().honourStop)
                                                        .Notify(0, "first")
                                                        .Touch(reached)
                                                        .WaitFile(go)
                                                        .Notify(1, "a", "A")
                                                        .Notify(0, "b")
                                                        .Notify(2, "c", "C")
                                                        .Text());
    std::thread scan([&] { scanner_->Scan(path); });
    // The outcome is kept and asserted only after the join, because leaving the test with a
    // joinable thread would end the process.
    const bool paused = TestSupport::WaitFor([&] { return TestSupport::Exists(reached); });
    scanner_->Stop();
    // Written even when the wait above failed, so that the scan can finish and join returns.
    TestSupport::WriteBytes(go, "");
    scan.join();
    ASSERT_TRUE(paused);
    // Only the notification sent before the stop is recorded; the later ones, two of them with
    // threat verdicts, are dropped.
    ASSERT_EQ(recorder_->objects.size(), 1u);
    EXPECT_EQ(recorder_->objects[0].name, L"first");
    EXPECT_TRUE(recorder_->threats.empty());
    // Three notifications follow the stop. An engine that honours the first request sends no more,
    // which gives 1 call; one that goes on gets a request for each, which gives 3.
    EXPECT_EQ(Calls("CoreStopScan"),
              std::vector<std::string>(GetParam().stopCalls, "CoreStopScan 2"));
}

INSTANTIATE_TEST_SUITE_P(Cases, StopDuringScan,
                         ::testing::Values(StopCase{"EngineStops", true, 1},
                                           StopCase{"EngineGoesOn", false, 3}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(ScannerTest, ScannersOnTwoThreadsGetTheirOwnNotifications) {
    StartEngine();
    const std::wstring go = dir_ / L"go";
    // Members are destroyed in reverse order, so the recorder goes before its scanner. The array
    // is local to the test, so the scanners are gone before the fixture is torn down.
    struct Worker {
        std::shared_ptr<CAvCoreScanner> scanner;
        std::unique_ptr<Recorder> recorder;
        std::wstring path;
    };
    Worker workers[2];
    for (int i = 0; i < 2; ++i) {
        const std::string object = "object-" + std::to_string(i);
        workers[i].scanner = core_->CreateScanner(-1, nullptr);
        ASSERT_TRUE(workers[i].scanner);
        workers[i].recorder = std::make_unique<Recorder>(*workers[i].scanner);
        // Both files wait for the same go file before notifying, and each names its own object, so
        // a mixed-up delivery shows in the text.
        workers[i].path = WriteFile(std::to_wstring(i) + L".bin",
                                    File().WaitFile(go).Notify(0, object).Notify(0, object).Text());
    }
    std::thread first([&] { workers[0].scanner->Scan(workers[0].path); });
    std::thread second([&] { workers[1].scanner->Scan(workers[1].path); });
    // Both calls must be inside the engine before go is written, so that the two scans really
    // overlap.
    TestSupport::WaitFor([&] { return Calls("CoreFScan").size() == 2; });
    TestSupport::WriteBytes(go, "");
    first.join();
    second.join();
    for (int i = 0; i < 2; ++i) {
        const std::wstring object = L"object-" + std::to_wstring(i);
        // Exactly two each: a notification delivered to the other scanner would change both
        // counts.
        ASSERT_EQ(workers[i].recorder->objects.size(), 2u) << i;
        EXPECT_EQ(workers[i].recorder->objects[0].name, object);
        EXPECT_EQ(workers[i].recorder->objects[1].name, object);
    }
}

TEST_F(ScannerTest, FailingSlotEndsTheScanAndIsRaisedAfterTheEngineReturned) {
    Start();
    // Connected after the recorder's slot from Start, which still gets the first object.
    scanner_->ObjectScanned.connect(
        [](const wchar_t*, ObjectType, bool) { throw std::runtime_error("slot failed"); });
    // The engine ignores the stop and sends all three notifications, so it keeps calling back
    // after the slot has failed.
    const std::wstring path =
        WriteFile(L"n.bin", File().HonourStop(false).Notify(0).Notify(0).Notify(0).Text());
    try {
        // The exception must not pass through the engine's frames; it is raised again from Scan on
        // this thread.
        scanner_->Scan(path);
        FAIL() << "the slot's failure was lost";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "slot failed");
    }
    EXPECT_EQ(recorder_->objects.size(), 1u);
    // The first notification fails in the slot, and the second and third are each answered with a
    // stop request, which makes two.
    EXPECT_EQ(Calls("CoreStopScan").size(), 2u);
    // The next scan starts afresh.
    EXPECT_TRUE(scanner_->Scan(WriteFile(L"clean.txt", "clean")));
}

TEST_F(ScannerTest, EngineGetsTheScannersRecordsWithAFreshResultEveryCall) {
    StartEngine();
    // The last value is the largest for 32 bits and has to be logged as 4294967295, which shows
    // that it is passed on unsigned and unchanged.
    const std::uint32_t options[8] = {11, 12, 13, 14, 15, 16, 17, 0xFFFFFFFF};
    std::shared_ptr<CAvCoreScanner> scanner = core_->CreateScanner(7, options);
    ASSERT_TRUE(scanner);
    const std::wstring path =
        WriteFile(L"p.bin", Detected(1).Curable(1).CureDone(1).LogParams().Text());
    // The file reports a detection, curable and cured, so a result record reused without clearing
    // would show other values in the second call.
    scanner->Scan(path);
    scanner->Cure(path, 1);
    const std::string expected = "params 7 options 11 12 13 14 15 16 17 4294967295"
                                 " 0 0 0 0 0 0 0 0 1 0 result 0 0 0 0 0";
    // The same line twice: Scan and Cure hand over equal parameters and options, and the result
    // fields are zero at the start of both.
    EXPECT_EQ(Calls("params"), std::vector<std::string>(2, expected));
}

// The vector created has one entry for each CreateScanner call, true where a scanner is expected.
struct ScannerInit {
    const char* label;
    const char* script;
    std::vector<bool> created;
    friend void PrintTo(const ScannerInit& c, std::ostream* out) { *out << c.label; }
};

// Based on EngineFixture directly, because Start of ScannerTest asserts that a scanner was
// created, which is not so in the refused cases.
class CreateScanner : public EngineFixture, public ::testing::WithParamInterface<ScannerInit> {};

TEST_P(CreateScanner, RefusedInstanceLeavesNoScanner) {
    const ScannerInit& c = GetParam();
    StartEngine(c.script);
    std::vector<std::shared_ptr<CAvCoreScanner>> scanners;
    std::size_t live = 0;
    for (std::size_t i = 0; i < c.created.size(); ++i) {
        // A refused call is stored as a null pointer, which keeps the index equal to that of the
        // expectation.
        scanners.push_back(core_->CreateScanner(-1, nullptr));
        EXPECT_EQ(static_cast<bool>(scanners.back()), c.created[i]) << i;
        live += c.created[i] ? 1 : 0;
    }
    // Refused instances must not be counted as live, so the count equals the number of true
    // entries.
    EXPECT_EQ(core_->GetLiveScannerCount(), live);
    // Drops the last references, which must bring the live count to 0 and free the engine's
    // instances.
    scanners.clear();
    EXPECT_EQ(core_->GetLiveScannerCount(), 0u);
    // Only the instances the engine created are freed.
    EXPECT_EQ(Calls("CoreFree").size(), live);
}

// Instances 1 and 64 are the accepted ends of the range, while 0, 65 and -1 are refused. In
// SecondRefused only the second call fails and the third works again, so two scanners are live and
// two are freed.
INSTANTIATE_TEST_SUITE_P(
    Cases, CreateScanner,
    ::testing::Values(ScannerInit{"Zero", "scanner-init = 0\n", {false}},
                      ScannerInit{"SixtyFive", "scanner-init = 65\n", {false}},
                      ScannerInit{"Negative", "scanner-init = -1\n", {false}},
                      ScannerInit{"One", "scanner-init = 1\n", {true}},
                      ScannerInit{"SixtyFour", "scanner-init = 64\n", {true}},
                      ScannerInit{"SecondRefused", "scanner-init.2 = 0\n", {true, false, true}}),
    [](const auto& info) { return std::string(info.param.label); });

} // namespace
