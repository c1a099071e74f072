// The main window's custom scan and repository buttons: the target selection window
// run modally, a confirmed selection scanned as a custom scan with the chosen file
// types, a cancelled or empty one starting nothing, and the repository window opened.
#include "MainWindowFixture.h"

#include "TavrixLiveScannerDlg.h"
#include "TreeDriver.h"

#include <algorithm>

using namespace ScanWindows;

class TargetWindowsTest : public MainWindowFixture {};

TEST_F(TargetWindowsTest, AConfirmedSelectionIsScannedWithTheChosenFileTypes) {
    const std::wstring folder = dir / L"pick";
    ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
    TestSupport::WriteBytes(folder + L"\\a.exe", "MZ");
    TestSupport::WriteBytes(folder + L"\\b.txt", "text");
    // "Potentially dangerous" leaves b.txt out of the folder's walk.
    struct Case {
        int fileTypes;
        std::vector<std::string> scanned;
        const char* state;
    };
    const Case cases[] = {
        {0, {"a.exe"}, "dangerous"},
        {1, {"a.exe", "b.txt"}, "all"},
    };
    // The names the engine was given since the last look.
    std::size_t seen = 0;
    const auto scannedSinceLastLook = [&] {
        const auto calls = TestEngine::CallsStartingWith(bases, "CoreFScan");
        std::vector<std::string> names;
        for (std::size_t i = seen; i < calls.size(); ++i) {
            names.push_back(calls[i].substr(calls[i].find_last_of('\\') + 1));
        }
        seen = calls.size();
        std::sort(names.begin(), names.end());
        return names;
    };
    InstallEngine();
    Run([&](HWND main, DWORD ui) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.state);
            PostClick(main, IDC_MAIN_CUSTOM_SCAN);
            HWND select = WaitForDialog(ui, IDC_SELECT_TREE);
            ASSERT_NE(select, nullptr);
            TreeDriver tree(::GetDlgItem(select, IDC_SELECT_TREE));
            const HTREEITEM item = tree.Open(folder);
            ASSERT_NE(item, nullptr);
            tree.ClickCheckBox(item);
            ::SendMessageW(::GetDlgItem(select, IDC_SELECT_FILE_TYPES), CB_SETCURSEL,
                           static_cast<WPARAM>(c.fileTypes), 0);
            WindowTest::Screenshot(select, c.state);
            PostClick(select, IDOK);
            HWND progress = WaitForDialog(ui, IDC_PROGRESS_THREAT_LIST);
            ASSERT_NE(progress, nullptr);
            EXPECT_EQ(WindowTest::Text(progress), L"Tavrix! Scanner - Custom scan");
            ASSERT_TRUE(WaitForText(progress, IDC_PROGRESS_OBJECT, L"Scanning finished"));
            EXPECT_EQ(scannedSinceLastLook(), c.scanned);
            PressCloseBox(progress);
            ASSERT_TRUE(
                TestSupport::WaitFor([&] { return ::IsWindowVisible(main) != FALSE; }, 20s));
        }
        PressCloseBox(main);
    });
    // The last request's task.
    ASSERT_NE(pending, nullptr);
    EXPECT_EQ(pending->type, ScanType::Custom);
    EXPECT_EQ(pending->targets, std::vector<std::wstring>{folder + L"\\"});
    EXPECT_TRUE(pending->extensions.empty());
}

TEST_F(TargetWindowsTest, ACancelledOrEmptySelectionStartsNoScanAndTheRepositoryOpens) {
    InstallEngine();
    Run([&](HWND main, DWORD ui) {
        for (const bool cancel : {true, false}) {
            PostClick(main, IDC_MAIN_CUSTOM_SCAN);
            HWND select = WaitForDialog(ui, IDC_SELECT_TREE);
            ASSERT_NE(select, nullptr);
            if (cancel) {
                PressCloseBox(select);
            } else {
                PostClick(select, IDOK);
            }
            ASSERT_TRUE(WaitGone(select));
        }
        // The repository request is handled after anything the selections posted, so a
        // scan they started would show first.
        PostClick(main, IDC_MAIN_REPOSITORY);
        HWND repository = WaitForDialog(ui, IDC_REPOSITORY_LIST);
        ASSERT_NE(repository, nullptr);
        EXPECT_EQ(FindDialog(ui, IDC_PROGRESS_THREAT_LIST), nullptr);
        EXPECT_EQ(WindowTest::Text(repository), L"Tavrix! Scanner - Restore point");
        EXPECT_EQ(::GetWindow(repository, GW_OWNER), main);
        WindowTest::Screenshot(repository);
        PressCloseBox(repository);
        ASSERT_TRUE(WaitGone(repository));
        PressCloseBox(main);
    });
    EXPECT_EQ(pending, nullptr);
    EXPECT_TRUE(TestEngine::CallsStartingWith(bases, "CoreFScan").empty());
}
