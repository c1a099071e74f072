// The untreated files deletion window over files on D:: ticked rows deleted after a copy
// is kept, rows and items erased in step, a file that stays keeping its row and tick.
#include "ScanWindowsFixture.h"

#include "Handles.h"
#include "Marshal.h"
#include "TavrixLiveDeleteFileDlg.h"

#include <array>

using namespace ScanWindows;
using TestSupport::Exists;

// Runs the deletion window over three files on disk and checks that the list on screen, the
// caller's list of untreated items, the FileDeleted signal and the files themselves stay in step.
// SetUp builds the files and items, and Run opens the window and hands it to the test's driver,
// which ticks rows, clicks and finally closes it. After Run returns, the tests look at what is
// left in items, on disk and in the quarantine. Files are named by their original index
// throughout, which differs from both their threat list row and, after a deletion, their position
// in the window.
class DeleteFilesTest : public ScanWindowsTest {
protected:
    void SetUp() override {
        ScanWindowsTest::SetUp();
        AvQuarantineManager::Init();
        // Three untreated files, at rows 1, 3 and 4 of a progress window's threat list.
        const int rows[] = {1, 3, 4};
        // File 0 belongs to row 1, file 1 to row 3 and file 2 to row 4. No index equals its row,
        // so a signal that reported the list position instead of the row would be noticed.
        for (int i = 0; i < 3; ++i) {
            const std::wstring path = MakeFile(L"bad" + std::to_wstring(i) + L".exe",
                                               Uncurable("Worm." + std::to_string(i)));
            paths.push_back(path);
            // The final false marks the item as having no copy in quarantine yet.
            items.push_back(
                {rows[i], QuarantineTest::ThreatFor(path, L"Worm." + std::to_wstring(i)), false});
        }
    }

    // DoModal returns only once the window is closed, so every driver must end by closing it.
    void Run(const std::function<void(HWND deletion)>& driver) {
        // The window works on the fixture's own list: items it deletes are gone from items after
        // Run.
        TavrixLiveDeleteFileDlg deletion(items, nullptr);
        // Declared after the window, so the connection is cut before the window is destroyed.
        boost::signals2::scoped_connection connection =
            deletion.FileDeleted.connect([this](const AvCore::Threat* threat, int row) {
                // The file must already be gone when the signal arrives, and the threat must still
                // be readable then, so the item may be erased only after the signal.
                deleted.push_back(row);
                EXPECT_FALSE(Exists(threat->path));
            });
        RunWithDriver([&] { deletion.DoModal(); },
                      [&](DWORD ui) {
                          HWND window = WaitForDialog(ui, IDC_DELETE_EXPLANATION);
                          ASSERT_NE(window, nullptr);
                          driver(window);
                      });
    }

    // Builds the expected list from original file indexes, not from current positions. Rows({0,
    // 2}) means files 0 and 2, which then stand at list rows 0 and 1.
    std::vector<std::vector<std::wstring>> Rows(std::initializer_list<int> indexes) const {
        std::vector<std::vector<std::wstring>> rows;
        for (const int i : indexes) {
            rows.push_back({paths[static_cast<std::size_t>(i)], L"Worm." + std::to_wstring(i)});
        }
        return rows;
    }

    // Keeps all three paths for the whole test, while items shrinks with each deletion.
    std::vector<std::wstring> paths;
    UntreatedList items;
    std::vector<int> deleted; // rows reported by FileDeleted
};

TEST_F(DeleteFilesTest, RowsZeroAndTwoOfThreeGoWhenTheirFilesGoAndAHeldFileKeepsRowAndTick) {
    // The handle shares reading but not deletion. The file can therefore still be copied to
    // quarantine, while deleting it fails until the handle is closed.
    Tavrix::unique_hfile held(::CreateFileW(paths[0].c_str(), GENERIC_READ, FILE_SHARE_READ,
                                            nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held);
    Run([&](HWND deletion) {
        EXPECT_EQ(WindowTest::Text(deletion), L"Tavrix! Scanner");
        EXPECT_EQ(WindowTest::ItemText(deletion, IDC_DELETE_STATISTICS_GROUP), L"Statistics");
        EXPECT_EQ(WindowTest::ItemText(deletion, IDC_DELETE_EXPLANATION),
                  L"The following infected files were not treated. Some types of malware do not "
                  L"support treatment only and are subject to removal.");
        EXPECT_EQ(WindowTest::ItemText(deletion, IDC_DELETE_DELETE_SELECTED), L"Delete selected");
        EXPECT_EQ(ListRows(deletion, IDC_DELETE_LIST, 2), Rows({0, 1, 2}));
        SetListCheck(deletion, IDC_DELETE_LIST, 0, true);
        SetListCheck(deletion, IDC_DELETE_LIST, 2, true);
        WindowTest::Screenshot(deletion, "ticked");

        WindowTest::Click(deletion, IDC_DELETE_DELETE_SELECTED);
        // File 2 is gone and file 0 stays because it is held. File 1 was never ticked.
        EXPECT_EQ(ListRows(deletion, IDC_DELETE_LIST, 2), Rows({0, 1}));
        EXPECT_TRUE(ListCheck(deletion, IDC_DELETE_LIST, 0));
        EXPECT_FALSE(ListCheck(deletion, IDC_DELETE_LIST, 1));
        // File 2 carries threat list row 4. The held file must not be reported.
        EXPECT_EQ(deleted, std::vector<int>{4});
        EXPECT_TRUE(Exists(paths[0]));
        WindowTest::Screenshot(deletion, "one-held");

        // With the handle closed, the same click now succeeds. Row 0 is not ticked again, so this
        // also relies on the tick having been kept.
        held.reset();
        WindowTest::Click(deletion, IDC_DELETE_DELETE_SELECTED);
        EXPECT_EQ(ListRows(deletion, IDC_DELETE_LIST, 2), Rows({1}));
        EXPECT_EQ(deleted, (std::vector<int>{4, 1}));
        WindowTest::Screenshot(deletion, "deleted");
        PressCloseBox(deletion);
    });
    // Stops here if the count is wrong, since the next lines read the first item. What remains is
    // file 1 with its original row 3, not renumbered.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].row, 3);
    EXPECT_EQ(items[0].threat.path, paths[1]);
    EXPECT_FALSE(Exists(paths[0]));
    EXPECT_FALSE(Exists(paths[2]));
    EXPECT_TRUE(Exists(paths[1]));
    // The file that stayed at first already had its copy: two copies, not three.
    EXPECT_EQ(StoredCopies(), 2u);
}

TEST_F(DeleteFilesTest, SelectAllAndDeselectTickEveryRowAndNothingTickedDeletesNothing) {
    Run([&](HWND deletion) {
        WindowTest::Click(deletion, IDC_DELETE_SELECT_ALL);
        for (int row = 0; row < 3; ++row) {
            EXPECT_TRUE(ListCheck(deletion, IDC_DELETE_LIST, row)) << row;
        }
        WindowTest::Click(deletion, IDC_DELETE_DESELECT);
        for (int row = 0; row < 3; ++row) {
            EXPECT_FALSE(ListCheck(deletion, IDC_DELETE_LIST, row)) << row;
        }
        // All ticks were just removed, so the click must leave the list, the files and the
        // quarantine as they are.
        WindowTest::Click(deletion, IDC_DELETE_DELETE_SELECTED);
        EXPECT_EQ(ListRows(deletion, IDC_DELETE_LIST, 2), Rows({0, 1, 2}));

        // A larger window: the list grows and its first column takes the new width.
        RECT frame{};
        ::GetWindowRect(deletion, &frame);
        ::SetWindowPos(deletion, nullptr, 0, 0, frame.right - frame.left + 150,
                       frame.bottom - frame.top + 60, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        // The function does nothing itself; the call is a round trip to the window between
        // resizing it and measuring the list.
        Ui::SendToWindow(deletion, [] {});
        HWND list = ::GetDlgItem(deletion, IDC_DELETE_LIST);
        RECT client{};
        ::GetClientRect(list, &client);
        // The two columns together must fill the list exactly, leaving neither a gap nor a need to
        // scroll sideways.
        EXPECT_EQ(::SendMessageW(list, LVM_GETCOLUMNWIDTH, 0, 0) +
                      ::SendMessageW(list, LVM_GETCOLUMNWIDTH, 1, 0),
                  client.right);
        WindowTest::Screenshot(deletion, "larger");
        PressCloseBox(deletion);
    });
    EXPECT_TRUE(deleted.empty());
    EXPECT_EQ(items.size(), 3u);
    EXPECT_EQ(StoredCopies(), 0u);
}

// Resizing: the list stretches, the statistics widen, "Delete selected" keeps to the
// bottom right corner and the tick buttons to the bottom; back at the opening size every
// control is where it was.
TEST_F(DeleteFilesTest, ResizingMovesAndStretchesEveryControlWithItsEdges) {
    constexpr int dx = 150;
    constexpr int dy = 60;
    const struct {
        int id;
        // The shift of each edge in pixels when the window grows by dx and dy. Equal shifts on
        // opposite edges move a control, as {dx, dy, dx, dy} does, while {0, 0, dx, dy} holds the
        // top left corner and stretches it.
        RECT change; // of left, top, right, bottom
    } controls[] = {
        {IDC_DELETE_LIST, {0, 0, dx, dy}},       {IDC_DELETE_STATISTICS_GROUP, {0, 0, dx, 0}},
        {IDC_DELETE_EXPLANATION, {0, 0, dx, 0}}, {IDC_DELETE_DELETE_SELECTED, {dx, dy, dx, dy}},
        {IDC_DELETE_SELECT_ALL, {0, dy, 0, dy}}, {IDC_DELETE_DESELECT, {0, dy, 0, dy}},
    };
    Run([&](HWND deletion) {
        RECT frame{};
        ::GetWindowRect(deletion, &frame);
        const int width = frame.right - frame.left;
        const int height = frame.bottom - frame.top;
        std::vector<RECT> before;
        for (const auto& control : controls) {
            before.push_back(WindowTest::ChildRect(deletion, control.id));
        }
        // Used as a factor: 1 enlarges the window and expects the full shifts, 0 returns to the
        // opening size and expects the recorded rectangles exactly, so a rounding drift would
        // show.
        for (const int grow : {1, 0}) {
            WindowTest::SetWindowSize(deletion, width + grow * dx, height + grow * dy);
            Ui::SendToWindow(deletion, [] {});
            for (std::size_t i = 0; i < std::size(controls); ++i) {
                const RECT& c = controls[i].change;
                const RECT& was = before[i];
                const RECT now = WindowTest::ChildRect(deletion, controls[i].id);
                // RECT has no comparison operator, so the edges are compared as arrays.
                EXPECT_EQ(
                    (std::array<LONG, 4>{now.left, now.top, now.right, now.bottom}),
                    (std::array<LONG, 4>{was.left + grow * c.left, was.top + grow * c.top,
                                         was.right + grow * c.right, was.bottom + grow * c.bottom}))
                    << "control " << controls[i].id << (grow ? " larger" : " back");
            }
            if (grow) {
                WindowTest::Screenshot(deletion, "resized");
            }
        }
        PressCloseBox(deletion);
    });
}

// A file holding the name of D:'s quarantine folder: no copy can be kept. The ticked
// files are asked about once per click; No keeps them with their ticks, Yes deletes them.
TEST_F(DeleteFilesTest, FilesWithoutACopyAreAskedAboutOnceAndNoKeepsThemTicked) {
    // A folder cannot be created while a file has its name, so keeping a copy on D: fails.
    TestSupport::WriteBytes(L"D:\\TVR.QUAR", "a file where the quarantine folder would be");
    items[1].quarantined = true; // its copy was kept by the scan
    answers.ScreenshotBoxes("question");
    Run([&](HWND deletion) {
        WindowTest::Click(deletion, IDC_DELETE_SELECT_ALL);
        // The answer is set before the click, because the box opens while the click is being
        // handled.
        answers.PressOnMessageBoxes(IDNO);
        WindowTest::Click(deletion, IDC_DELETE_DELETE_SELECTED);
        // Two files lack a copy, yet only one box may appear. Three files are ticked, but file 1
        // already counts as kept, hence the 2 in the text.
        ASSERT_EQ(answers.seen().size(), 1u);
        // Taken as a copy, since it is compared again after the second click has added another
        // box.
        const auto box = answers.seen()[0];
        EXPECT_EQ(box.caption, L"Tavrix! Scanner");
        EXPECT_EQ(box.text, L"No copy of 2 of the selected files could be kept in the file "
                            L"repository. Deleted, they cannot be restored.\n\nDelete them all "
                            L"the same?");
        EXPECT_EQ(box.icon, static_cast<UINT>(MB_ICONWARNING));
        EXPECT_EQ(box.buttons, (std::vector<int>{IDYES, IDNO}));
        // The file that had its copy went; the other two stay, ticked.
        EXPECT_EQ(deleted, std::vector<int>{3});
        EXPECT_EQ(ListRows(deletion, IDC_DELETE_LIST, 2), Rows({0, 2}));
        EXPECT_TRUE(ListCheck(deletion, IDC_DELETE_LIST, 0));
        EXPECT_TRUE(ListCheck(deletion, IDC_DELETE_LIST, 1));
        EXPECT_TRUE(Exists(paths[0]));
        EXPECT_TRUE(Exists(paths[2]));
        WindowTest::Screenshot(deletion, "kept");

        answers.PressOnMessageBoxes(IDYES);
        // The ticks kept after No are used again. Both files still lack a copy, so the question
        // returns with the same text.
        WindowTest::Click(deletion, IDC_DELETE_DELETE_SELECTED);
        ASSERT_EQ(answers.seen().size(), 2u);
        EXPECT_EQ(answers.seen()[1].text, box.text);
        // Row 3 went with the first click. The second adds rows 1 and 4, for files 0 and 2 in list
        // order.
        EXPECT_EQ(deleted, (std::vector<int>{3, 1, 4}));
        EXPECT_EQ(ListRows(deletion, IDC_DELETE_LIST, 2), Rows({}));
        WindowTest::Screenshot(deletion, "deleted");
        PressCloseBox(deletion);
    });
    EXPECT_TRUE(items.empty());
    EXPECT_FALSE(Exists(paths[0]));
    EXPECT_FALSE(Exists(paths[2]));
    EXPECT_EQ(StoredCopies(), 0u);
    // The blocking file stands at the root of D: and would keep later tests from creating the
    // quarantine folder.
    TestSupport::RemoveTree(L"D:\\TVR.QUAR");
}
