// The scan progress window running real scans of files on D: with the test engine:
// the end states, the threat rows and the deletion window, Pause and Abort as the
// worker follows them, the close box during a scan, the statistics texts.
#include "ScanWindowsFixture.h"

#include "Marshal.h"
#include "ScanProgressDlg.h"

#include <algorithm>
#include <atomic>
#include <map>

using namespace ScanWindows;
using TestSupport::Exists;

namespace {

// Paired by index with kStatisticsIds below, so the two arrays have to keep the same order and
// length.
const wchar_t kStatisticsZero[][48] = {L"Checked:           0", L"Found:      0 threats",
                                       L"Cured:    0 threats", L"Deleted:      0 files",
                                       L"Scanning rating: 0 files/sec"};
const int kStatisticsIds[] = {IDC_PROGRESS_CHECKED, IDC_PROGRESS_FOUND, IDC_PROGRESS_CURED,
                              IDC_PROGRESS_DELETED, IDC_PROGRESS_RATE};

// A handler round trip: what the window's thread was doing when it was asked has ended.
void RoundTrip(HWND window) {
    Ui::SendToWindow(window, [] {});
}

} // namespace

// Up to three threads meet in these tests: the test's own, which runs the window modally, the
// driver's, and the scan worker's. Tests that need the worker at a known point scan files whose
// text is a script for the test engine: Touch creates a marker once the worker has reached the
// file, and WaitFile holds it inside the engine until the driver writes the other file. Waiting
// for the marker before acting and writing the release afterwards replaces guesses about timing.
class ScanProgressTest : public ScanWindowsTest {
protected:
    void SetUp() override {
        ScanWindowsTest::SetUp();
        // Cures need a backup in the store first.
        AvQuarantineManager::Init();
    }

    // Runs the progress window for task modally while driver works it; its result.
    INT_PTR Run(const std::shared_ptr<AvScanTask>& task,
                const std::function<void(HWND progress, DWORD ui)>& driver) {
        INT_PTR result = 0;
        // Lives on this stack frame for the whole modal run. The engine is passed as it stands: a
        // test that wants a real scan calls LoadEngine before Run, and one that leaves it out gets
        // the failed start.
        CScanProgressDlg progress(engine, task, nullptr);
        // Set before the driver starts, so the driver can reach the object behind the window.
        dialog = &progress;
        RunWithDriver([&] { result = progress.DoModal(); },
                      [&](DWORD ui) {
                          HWND window = WaitForDialog(ui, IDC_PROGRESS_THREAT_LIST);
                          ASSERT_NE(window, nullptr);
                          driver(window, ui);
                      });
        // The object is destroyed on return, so the pointer must not outlive this call.
        dialog = nullptr;
        return result;
    }

    // Null outside Run. The driver is on another thread, so it calls the object's methods through
    // Ui::SendToWindow and not directly.
    CScanProgressDlg* dialog = nullptr;
};

TEST_F(ScanProgressTest, AScanWithoutThreatsEndsFinishedWithCloseAndNoDeletionWindow) {
    LoadEngine();
    const auto task = CustomTask({MakeFile(L"a.txt", "plain"), MakeFile(L"b.txt", "text")});
    const INT_PTR result = Run(task, [&](HWND progress, DWORD ui) {
        ASSERT_TRUE(WaitForText(progress, IDC_PROGRESS_ABORT, L"Close"));
        // The caption changes while the window's handler for the end of the scan may still be
        // running. Without this round trip the search for a deletion window could come too early
        // and pass for the wrong reason.
        RoundTrip(progress);
        EXPECT_EQ(FindDialog(ui, IDC_DELETE_EXPLANATION), nullptr);
        EXPECT_TRUE(::IsWindowVisible(progress));
        EXPECT_EQ(WindowTest::Text(progress), L"Tavrix! Scanner - Custom scan");
        EXPECT_EQ(WindowTest::ItemText(progress, IDC_PROGRESS_OBJECT), L"Scanning finished");
        EXPECT_EQ(WindowTest::ItemText(progress, IDC_PROGRESS_CHECKED), L"Checked:           2");
        EXPECT_EQ(WindowTest::ItemText(progress, IDC_PROGRESS_FOUND), L"Found:      0 threats");
        EXPECT_EQ(WindowTest::ItemText(progress, IDC_PROGRESS_PERCENT), L"100%");
        EXPECT_EQ(WindowTest::ItemText(progress, IDC_PROGRESS_NOT_SCANNED), L"");
        EXPECT_FALSE(::IsWindowVisible(::GetDlgItem(progress, IDC_PROGRESS_PAUSE)));
        EXPECT_FALSE(::IsWindowEnabled(::GetDlgItem(progress, IDC_PROGRESS_EXECUTE)));
        EXPECT_TRUE(ListRows(progress, IDC_PROGRESS_THREAT_LIST, 3).empty());
        WindowTest::Screenshot(progress, "finished");
        WindowTest::Click(progress, IDC_PROGRESS_ABORT);
    });
    // Closing with the button gives IDOK; the close box gives IDCANCEL in the tests below.
    EXPECT_EQ(result, IDOK);
    EXPECT_TRUE(answers.seen().empty());
}

TEST_F(ScanProgressTest, FilesTheEngineCouldNotScanAreCountedOnALineOfTheirOwn) {
    LoadEngine();
    // One plain file and two whose scripts give verdicts 4 and 3. Both verdicts count as not
    // scanned and neither as a threat, which gives "2 files" beside 0 found.
    const auto task = CustomTask({MakeFile(L"a.txt", "plain"),
                                  MakeFile(L"broken.bin", TestEngine::File().Verdict(4).Text()),
                                  MakeFile(L"partial.bin", TestEngine::File().Verdict(3).Text())});
    Run(task, [&](HWND progress, DWORD) {
        ASSERT_TRUE(WaitForText(progress, IDC_PROGRESS_OBJECT, L"Scanning finished"));
        EXPECT_EQ(WindowTest::ItemText(progress, IDC_PROGRESS_NOT_SCANNED),
                  L"Not scanned: 2 files");
        EXPECT_EQ(WindowTest::ItemText(progress, IDC_PROGRESS_FOUND), L"Found:      0 threats");
        WindowTest::Screenshot(progress, "not-scanned");
        WindowTest::Click(progress, IDC_PROGRESS_ABORT);
    });
}

TEST_F(ScanProgressTest, ACuredAndAnUntreatedThreatAndTheDeletionWindowDeletesTheUntreatedOne) {
    LoadEngine();
    // The script file's content is replaced when the engine cures it, which the check for "clean
    // now" after the run relies on.
    const std::wstring cured = MakeFile(L"cured.exe", CuredOnCure("Virus.Curable"));
    const std::wstring untreated = MakeFile(L"worm.exe", Uncurable("Worm.Stays"));
    const auto task = CustomTask({cured, untreated});
    Run(task, [&](HWND progress, DWORD ui) {
        HWND deletion = WaitForDialog(ui, IDC_DELETE_EXPLANATION);
        ASSERT_NE(deletion, nullptr);
        // The progress window makes room for the deletion window and comes back only when that one
        // closes.
        EXPECT_FALSE(::IsWindowVisible(progress));
        EXPECT_EQ(WindowTest::Text(deletion), L"Tavrix! Scanner");
        EXPECT_EQ(ListHeadings(deletion, IDC_DELETE_LIST, 2),
                  (std::vector<std::wstring>{L"File name", L"Virus name"}));
        // Only the untreated file is offered; the cured one must not appear, or selecting all
        // would delete it.
        EXPECT_EQ(ListRows(deletion, IDC_DELETE_LIST, 2),
                  (std::vector<std::vector<std::wstring>>{{untreated, L"Worm.Stays"}}));
        // Nothing is ticked at first, so a deletion needs a choice by the user.
        EXPECT_FALSE(ListCheck(deletion, IDC_DELETE_LIST, 0));
        WindowTest::Screenshot(deletion, "opened");

        WindowTest::Click(deletion, IDC_DELETE_SELECT_ALL);
        EXPECT_TRUE(ListCheck(deletion, IDC_DELETE_LIST, 0));
        WindowTest::Click(deletion, IDC_DELETE_DELETE_SELECTED);
        // Read straight after the click, without a wait, so the deletion and the removal of the
        // row have to be done within the click's handler.
        EXPECT_TRUE(ListRows(deletion, IDC_DELETE_LIST, 2).empty());
        EXPECT_FALSE(Exists(untreated));
        WindowTest::Screenshot(deletion, "deleted");
        PressCloseBox(deletion);

        ASSERT_TRUE(TestSupport::WaitFor([&] { return ::IsWindowVisible(progress) != FALSE; }));
        RoundTrip(progress);
        EXPECT_EQ(ListHeadings(progress, IDC_PROGRESS_THREAT_LIST, 3),
                  (std::vector<std::wstring>{L"File name", L"Virus name", L"Action"}));
        // The row of the deleted file stays and its action becomes "Deleted"; the list keeps a
        // record of both threats.
        EXPECT_EQ(ListRows(progress, IDC_PROGRESS_THREAT_LIST, 3),
                  (std::vector<std::vector<std::wstring>>{{cured, L"Virus.Curable", L"Cured"},
                                                          {untreated, L"Worm.Stays", L"Deleted"}}));
        EXPECT_EQ(WindowTest::ItemText(progress, IDC_PROGRESS_FOUND), L"Found:      2 threats");
        // The texts have no singular form, so one item still reads "1 threats" and "1 files".
        EXPECT_EQ(WindowTest::ItemText(progress, IDC_PROGRESS_CURED), L"Cured:    1 threats");
        EXPECT_EQ(WindowTest::ItemText(progress, IDC_PROGRESS_DELETED), L"Deleted:      1 files");
        // With no untreated threat left there is no action to execute.
        EXPECT_FALSE(::IsWindowEnabled(::GetDlgItem(progress, IDC_PROGRESS_EXECUTE)));
        WindowTest::Screenshot(progress, "after-deletion");
        WindowTest::Click(progress, IDC_PROGRESS_ABORT);
    });
    EXPECT_EQ(TestSupport::ReadBytes(cured), "clean now");
    // The backup before the cure and the copy before the deletion.
    EXPECT_EQ(StoredCopies(), 2u);
    // The window and the test share the task, so a deletion made in the window shows in its
    // statistics here.
    EXPECT_EQ(task->stats.deleted, 1);
}

// A cure that kept its copy first but changed nothing leaves the file untreated; the
// deletion window then deletes it without a second copy: one container per file.
TEST_F(ScanProgressTest, AFileWhoseCureKeptACopyIsDeletedWithoutASecondOne) {
    LoadEngine();
    const std::wstring stubborn = MakeFile(
        L"stubborn.exe", TestEngine::File().Verdict(1).Name("Virus.Stubborn").Curable().Text());
    const std::wstring worm = MakeFile(L"worm.exe", Uncurable("Worm.Plain"));
    const auto task = CustomTask({stubborn, worm});
    Run(task, [&](HWND progress, DWORD ui) {
        HWND deletion = WaitForDialog(ui, IDC_DELETE_EXPLANATION);
        ASSERT_NE(deletion, nullptr);
        // Both files are offered alike, although only the first has a copy in the store at this
        // point.
        EXPECT_EQ(ListRows(deletion, IDC_DELETE_LIST, 2),
                  (std::vector<std::vector<std::wstring>>{{stubborn, L"Virus.Stubborn"},
                                                          {worm, L"Worm.Plain"}}));
        WindowTest::Click(deletion, IDC_DELETE_SELECT_ALL);
        WindowTest::Click(deletion, IDC_DELETE_DELETE_SELECTED);
        EXPECT_TRUE(ListRows(deletion, IDC_DELETE_LIST, 2).empty());
        PressCloseBox(deletion);
        ASSERT_TRUE(TestSupport::WaitFor([&] { return ::IsWindowVisible(progress) != FALSE; }));
        WindowTest::Click(progress, IDC_PROGRESS_ABORT);
    });
    EXPECT_FALSE(Exists(stubborn));
    EXPECT_FALSE(Exists(worm));
    QuarantineEntryList entries;
    AvQuarantineManager::GetEntries(entries);
    // Entries are counted by original path, because a plain total could not show which file has
    // two. A second copy of the stubborn file would give it 2 here.
    std::map<std::wstring, int> containers;
    for (const auto& [identifier, entry] : entries) {
        ++containers[entry.OriginalPath];
    }
    // Comparing the whole map also catches a file deleted without a copy and a container for some
    // other file.
    EXPECT_EQ(containers, (std::map<std::wstring, int>{{stubborn, 1}, {worm, 1}}));
}

TEST_F(ScanProgressTest, PauseShowsContinueOnlyOnceTheWorkerPausedAndTheTimeStandsStillMeanwhile) {
    LoadEngine();
    // Each file has its own pair of markers, so the driver can hold and release the worker once in
    // a and once in b.
    const std::wstring reachedA = dir / L"reached-a", goA = dir / L"go-a";
    const std::wstring reachedB = dir / L"reached-b", goB = dir / L"go-b";
    const std::wstring a =
        MakeFile(L"a.bin", TestEngine::File().Touch(reachedA).WaitFile(goA).Text());
    const std::wstring b =
        MakeFile(L"b.bin", TestEngine::File().Touch(reachedB).WaitFile(goB).Text());
    const auto task = CustomTask({a, b});
    Run(task, [&](HWND progress, DWORD) {
        // From here on the worker is known to be held inside the engine with the first file.
        ASSERT_TRUE(TestSupport::WaitFor([&] { return Exists(reachedA); }, 20s));
        // The file the worker is held in shows, however few names the window draws.
        EXPECT_TRUE(WaitForText(progress, IDC_PROGRESS_OBJECT, a));
        WindowTest::Click(progress, IDC_PROGRESS_PAUSE);
        // The worker is inside the engine: it cannot have paused yet.
        RoundTrip(progress);
        // The click is only a request. The caption has to wait for the worker, or it would offer
        // Continue while a file is still being scanned.
        EXPECT_EQ(WindowTest::ItemText(progress, IDC_PROGRESS_PAUSE), L"Pause");
        // Lets the engine finish the first file; only after that can the worker follow the pause
        // request.
        TestSupport::WriteBytes(goA, "");
        ASSERT_TRUE(WaitForText(progress, IDC_PROGRESS_PAUSE, L"Continue"));

        // The text is remembered and ticks are sent by hand, so the check does not depend on the
        // real timer firing. Three ticks that counted would change the seconds shown.
        const std::wstring paused = WindowTest::ItemText(progress, IDC_PROGRESS_ELAPSED);
        for (int tick = 0; tick < 3; ++tick) {
            ::SendMessageW(progress, WM_TIMER, CScanProgressDlg::kElapsedTimer, 0);
        }
        EXPECT_EQ(WindowTest::ItemText(progress, IDC_PROGRESS_ELAPSED), paused);
        // The second file's marker would exist if the worker had gone on despite the pause.
        EXPECT_FALSE(Exists(reachedB));
        WindowTest::Screenshot(progress, "paused");

        // The same button resumes the scan, and its caption goes back to Pause.
        WindowTest::Click(progress, IDC_PROGRESS_PAUSE);
        ASSERT_TRUE(WaitForText(progress, IDC_PROGRESS_PAUSE, L"Pause"));
        ASSERT_TRUE(TestSupport::WaitFor([&] { return Exists(reachedB); }, 20s));
        EXPECT_TRUE(WaitForText(progress, IDC_PROGRESS_OBJECT, b));
        ::SendMessageW(progress, WM_TIMER, CScanProgressDlg::kElapsedTimer, 0);
        // A single tick sent after resuming is enough to move the time on from the remembered
        // text.
        EXPECT_NE(WindowTest::ItemText(progress, IDC_PROGRESS_ELAPSED), paused);
        // Without this release the worker would stay in the second file and the scan could not
        // finish.
        TestSupport::WriteBytes(goB, "");
        ASSERT_TRUE(WaitForText(progress, IDC_PROGRESS_OBJECT, L"Scanning finished"));
        WindowTest::Click(progress, IDC_PROGRESS_ABORT);
    });
}

TEST_F(ScanProgressTest, TheAbortQuestionAnsweredNoKeepsTheScanAndYesAbortsIt) {
    LoadEngine();
    const std::wstring reached = dir / L"reached", go = dir / L"go";
    // Comes after the held file in the targets, so it would reach the engine only if the abort
    // were ignored.
    const std::wstring later = MakeFile(L"later.txt", "never scanned");
    const auto task = CustomTask(
        {MakeFile(L"a.bin", TestEngine::File().Touch(reached).WaitFile(go).Notify(0).Text()),
         later});
    answers.ScreenshotBoxes("question");
    Run(task, [&](HWND progress, DWORD) {
        ASSERT_TRUE(TestSupport::WaitFor([&] { return Exists(reached); }, 20s));
        // The answer is set before the click because the box opens, and is answered, while the
        // click is still being handled.
        answers.PressOnMessageBoxes(IDNO);
        WindowTest::Click(progress, IDC_PROGRESS_ABORT);
        // The click returned after the question was answered, so the box is already recorded. The
        // size is asserted before element 0 is read.
        ASSERT_EQ(answers.seen().size(), 1u);
        const auto box = answers.seen()[0];
        EXPECT_EQ(box.caption, L"Tavrix! Scanner");
        EXPECT_EQ(box.text, L"Do you want to abort an active process of scanning system?");
        EXPECT_EQ(box.icon, static_cast<UINT>(MB_ICONQUESTION));
        EXPECT_EQ(box.buttons, (std::vector<int>{IDYES, IDNO}));
        // After No, the window has to look as it did during the scan, with Abort and Pause still
        // on offer.
        EXPECT_EQ(WindowTest::ItemText(progress, IDC_PROGRESS_ABORT), L"Abort");
        EXPECT_TRUE(::IsWindowVisible(::GetDlgItem(progress, IDC_PROGRESS_PAUSE)));

        answers.PressOnMessageBoxes(IDYES);
        // Abort holds the window's thread until the worker has stopped.
        PostClick(progress, IDC_PROGRESS_ABORT);
        // This thread has to stay free to write the release, which is why the click was posted.
        // The release waits until the question has been answered; given earlier, it could let the
        // worker go on to the next file before the abort was requested.
        ASSERT_TRUE(TestSupport::WaitFor([&] { return answers.seen().size() == 2; }));
        TestSupport::WriteBytes(go, "");
        ASSERT_TRUE(WaitForText(progress, IDC_PROGRESS_OBJECT, L"Scan aborted..."));
        EXPECT_EQ(WindowTest::ItemText(progress, IDC_PROGRESS_ABORT), L"Close");
        WindowTest::Screenshot(progress, "aborted");
        WindowTest::Click(progress, IDC_PROGRESS_ABORT);
    });
    // Searches the recorded engine calls, since a file that was scanned without a finding would
    // leave no trace in the window.
    for (const std::string& call : TestEngine::CallsStartingWith(bases, "CoreFScan")) {
        EXPECT_EQ(call.find("later.txt"), std::string::npos) << call;
    }
}

TEST_F(ScanProgressTest, TheCloseBoxDuringAScanAbortsWithoutAQuestionOnceTheWorkerStopped) {
    LoadEngine();
    const std::wstring reached = dir / L"reached", go = dir / L"go";
    const auto task = CustomTask(
        {MakeFile(L"a.bin", TestEngine::File().Touch(reached).WaitFile(go).Notify(0).Text()),
         MakeFile(L"later.txt", "never scanned")});
    // Written by the test's thread and polled by the driver, so it has to be atomic. The result is
    // read only after both are done and can stay plain.
    std::atomic<bool> closed{false};
    INT_PTR result = 0;
    // Built here and not through Run, because the test has to see the moment DoModal returns.
    CScanProgressDlg progress(engine, task, nullptr);
    RunWithDriver(
        [&] {
            result = progress.DoModal();
            closed = true;
        },
        [&](DWORD ui) {
            HWND window = WaitForDialog(ui, IDC_PROGRESS_THREAT_LIST);
            ASSERT_NE(window, nullptr);
            ASSERT_TRUE(TestSupport::WaitFor([&] { return Exists(reached); }, 20s));
            PressCloseBox(window);
            // The window waits for the worker, which waits inside the engine.
            EXPECT_FALSE(TestSupport::WaitFor([&] { return closed.load(); }, 300ms));
            // The window was still open after 300 ms, so it really does wait for the worker. Only
            // this release lets the worker stop and DoModal return.
            TestSupport::WriteBytes(go, "");
            EXPECT_TRUE(TestSupport::WaitFor([&] { return closed.load(); }, 20s));
        });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_TRUE(answers.seen().empty());
    // Only the held file reached the engine; a second call would mean the scan went on after the
    // close box.
    EXPECT_EQ(TestEngine::CallsStartingWith(bases, "CoreFScan").size(), 1u);
}

TEST_F(ScanProgressTest, AScanThatCannotStartKeepsItsZerosAndShowsElapsedTimeAndRate) {
    // No engine is loaded.
    const auto task = CustomTask({MakeFile(L"a.txt", "plain")});
    // Set in advance so the rate can be checked without a scan: 250 files after 60 seconds give 4
    // a second, and after 3725 seconds less than 1, shown as 0.
    task->stats.checked = 250;
    const INT_PTR result = Run(task, [&](HWND progress, DWORD) {
        ASSERT_EQ(answers.seen().size(), 1u);
        EXPECT_EQ(answers.seen()[0].text,
                  L"Unable to start scanning: AvEngine initialization failed!");
        EXPECT_EQ(answers.seen()[0].icon, static_cast<UINT>(MB_ICONERROR));
        EXPECT_EQ(WindowTest::ItemText(progress, IDC_PROGRESS_ELAPSED),
                  L"Exhausted time:    00:00:00");
        EXPECT_EQ(WindowTest::ItemText(progress, IDC_PROGRESS_CHECKED), L"Checked:           250");
        // Before the first tick the rate is 0.
        EXPECT_EQ(WindowTest::ItemText(progress, IDC_PROGRESS_RATE),
                  L"Scanning rating: 0 files/sec");
        // Leaves out the first entry, which shows 250 here, and the last, the rate, checked just
        // above. With five entries that is indexes 1 to 3: found, cured and deleted.
        for (std::size_t i = 1; i < std::size(kStatisticsIds) - 1; ++i) {
            EXPECT_EQ(WindowTest::ItemText(progress, kStatisticsIds[i]), kStatisticsZero[i]);
        }
        EXPECT_EQ(WindowTest::ItemText(progress, IDC_PROGRESS_PERCENT), L"0%");
        EXPECT_EQ(WindowTest::ItemText(progress, IDC_PROGRESS_STATISTICS_GROUP), L"Statistics");
        EXPECT_EQ(WindowTest::ItemText(progress, IDC_PROGRESS_PROGRESS_GROUP), L"Scan progress");
        EXPECT_EQ(WindowTest::ItemText(progress, IDC_PROGRESS_EXECUTE), L"Execute the action");
        EXPECT_FALSE(::IsWindowEnabled(::GetDlgItem(progress, IDC_PROGRESS_EXECUTE)));
        // Pause is hidden when a scan finishes; a scan that never started has not reached that
        // state.
        EXPECT_TRUE(::IsWindowVisible(::GetDlgItem(progress, IDC_PROGRESS_PAUSE)));
        WindowTest::Screenshot(progress, "not-started");

        // The additions build up: 60, then 3725, then 90000 seconds. 3725 is 1 hour, 2 minutes and
        // 5 seconds. 90000 is 25 hours and shows as 01:00:00, so the hours start again after 24.
        const struct {
            int add;
            const wchar_t* elapsed;
            const wchar_t* rate;
        } ticks[] = {
            {60, L"Exhausted time:    00:01:00", L"Scanning rating: 4 files/sec"},
            {3725 - 60, L"Exhausted time:    01:02:05", L"Scanning rating: 0 files/sec"},
            {90000 - 3725, L"Exhausted time:    01:00:00", L"Scanning rating: 0 files/sec"},
        };
        for (const auto& tick : ticks) {
            // ElapsedTick changes the window's controls, so it runs on the window's thread. It
            // takes the seconds to add, which spares the test an hour of ticks.
            Ui::SendToWindow(progress, [&] { dialog->ElapsedTick(tick.add); });
            EXPECT_EQ(WindowTest::ItemText(progress, IDC_PROGRESS_ELAPSED), tick.elapsed);
            EXPECT_EQ(WindowTest::ItemText(progress, IDC_PROGRESS_RATE), tick.rate);
        }

        // Yes to the question: there is no worker to wait for, the window stays.
        answers.PressOnMessageBoxes(IDYES);
        WindowTest::Click(progress, IDC_PROGRESS_ABORT);
        // The first box was the failed start and the second is the abort question, which is asked
        // even without a running worker.
        EXPECT_EQ(answers.seen().size(), 2u);
        EXPECT_TRUE(::IsWindowVisible(progress));
        PressCloseBox(progress);
    });
    EXPECT_EQ(result, IDCANCEL);
}

TEST_F(ScanProgressTest, ResizingMovesTheButtonsStretchesTheListAndFillsItsFirstColumn) {
    // The layout needs no scan, so no engine is loaded and the task has no targets.
    const auto task = CustomTask({});
    Run(task, [&](HWND progress, DWORD) {
        RECT frame{};
        ::GetWindowRect(progress, &frame);
        const int width = frame.right - frame.left, height = frame.bottom - frame.top;
        const RECT list = WindowTest::ChildRect(progress, IDC_PROGRESS_THREAT_LIST);
        const RECT abort = WindowTest::ChildRect(progress, IDC_PROGRESS_ABORT);
        const RECT execute = WindowTest::ChildRect(progress, IDC_PROGRESS_EXECUTE);
        ::SetWindowPos(progress, nullptr, 0, 0, width + 120, height + 80,
                       SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        // The new positions are measured only after the window's thread has dealt with the resize.
        RoundTrip(progress);
        const RECT list2 = WindowTest::ChildRect(progress, IDC_PROGRESS_THREAT_LIST);
        const RECT abort2 = WindowTest::ChildRect(progress, IDC_PROGRESS_ABORT);
        const RECT execute2 = WindowTest::ChildRect(progress, IDC_PROGRESS_EXECUTE);
        // The list keeps its top edge and takes up the whole growth, 120 to the right and 80
        // downwards.
        EXPECT_EQ(list2.right - list.right, 120);
        EXPECT_EQ(list2.bottom - list.bottom, 80);
        EXPECT_EQ(list2.top, list.top);
        // Abort follows the lower right corner, while Execute keeps its left edge and only moves
        // down.
        EXPECT_EQ(abort2.left - abort.left, 120);
        EXPECT_EQ(abort2.top - abort.top, 80);
        EXPECT_EQ(execute2.left, execute.left);
        EXPECT_EQ(execute2.top - execute.top, 80);
        HWND threats = ::GetDlgItem(progress, IDC_PROGRESS_THREAT_LIST);
        RECT client{};
        ::GetClientRect(threats, &client);
        // A client area starts at 0, so its right edge is its width. The three columns have to add
        // up to exactly that, with no gap after the last one and no need to scroll sideways.
        int columns = 0;
        for (int c = 0; c < 3; ++c) {
            columns += static_cast<int>(::SendMessageW(threats, LVM_GETCOLUMNWIDTH, c, 0));
        }
        EXPECT_EQ(columns, client.right);
        WindowTest::Screenshot(progress, "larger");
        PressCloseBox(progress);
    });
}

// Names that Windows would trim: the threat in "evil " is found, backed up and cured under
// its own name, and its clean twin "evil" is never read or written in its place.
TEST_F(ScanProgressTest, NamesEndingInDotsAndBlanksAreScannedAndCuredAsNamed) {
    LoadEngine();
    TestSupport::TempDir names(dir.path(), L"names");
    // The prefix turns off the usual clean-up of names. Without it Windows would drop the final
    // dot and create "folder".
    ASSERT_TRUE(::CreateDirectoryW((L"\\\\?\\" + names / L"folder.").c_str(), nullptr));
    const std::wstring twin = names / L"evil";
    const std::wstring walked = names / L"evil ";
    // Both parts of this path have endings that would be trimmed, the folder a dot and the file a
    // dot and a blank.
    const std::wstring inFolder = names / L"folder.\\inner. ";
    const std::wstring named = dir / L"named.";
    TestSupport::WriteBytes(twin, "the twin");
    TestSupport::WriteBytes(walked, CuredOnCure("Virus.Blank"));
    TestSupport::WriteBytes(inFolder, CuredOnCure("Virus.Folder"));
    TestSupport::WriteBytes(named, CuredOnCure("Virus.Named"));
    // Covers both ways a name reaches the scan: found while walking a folder, and given directly
    // as a target.
    const auto task = CustomTask({names.path(), named});
    Run(task, [&](HWND progress, DWORD) {
        ASSERT_TRUE(WaitForText(progress, IDC_PROGRESS_OBJECT, L"Scanning finished"));
        RoundTrip(progress);
        auto rows = ListRows(progress, IDC_PROGRESS_THREAT_LIST, 3);
        // Both lists are sorted, so the order in which the folder is walked does not matter.
        std::sort(rows.begin(), rows.end());
        std::vector<std::vector<std::wstring>> expected{{walked, L"Virus.Blank", L"Cured"},
                                                        {inFolder, L"Virus.Folder", L"Cured"},
                                                        {named, L"Virus.Named", L"Cured"}};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(rows, expected);
        // The three infected files and the clean twin, which is scanned as a file of its own.
        EXPECT_EQ(WindowTest::ItemText(progress, IDC_PROGRESS_CHECKED), L"Checked:           4");
        WindowTest::Screenshot(progress, "trailing names");
        WindowTest::Click(progress, IDC_PROGRESS_ABORT);
    });
    // A name trimmed on the way to the cure would have written the cured content here.
    EXPECT_EQ(TestSupport::ReadBytes(twin), "the twin");
    for (const auto& path : {walked, inFolder, named}) {
        EXPECT_EQ(TestSupport::ReadBytes(path), "clean now") << TestSupport::Narrow(path);
    }
    // One backup for each of the three cured files and none for the twin.
    EXPECT_EQ(StoredCopies(), 3u);
}
