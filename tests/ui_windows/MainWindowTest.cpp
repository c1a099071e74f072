// The main window from its real template: start-up with the engine and the store, the
// engine failing to load, the About item, scans requested by its buttons and by a drop
// of files or by the command line, and hiding while the progress window runs.
#include "MainWindowFixture.h"

#include "CommandLinePaths.h"

#include "ScanFilter.h"
#include "TavrixLiveScannerDlg.h"

#include <shlobj.h>

#include <algorithm>

using namespace ScanWindows;

namespace {

// Runs during static initialisation, so the environment is registered before googletest starts any
// test. Googletest takes ownership of the object; the constant only gives the call a place at
// namespace scope.
const auto kEnvironment = ::testing::AddGlobalTestEnvironment(new WindowTest::Environment);

// The buttons that need a loaded engine; the tests expect them enabled or disabled together. The
// restore button is left out because it stays enabled even when the engine fails to load.
const int kScanButtons[] = {IDC_MAIN_QUICK_SCAN, IDC_MAIN_FULL_SCAN, IDC_MAIN_CUSTOM_SCAN};

// An id the dialog does not have gives a null window, which Windows reports as not enabled, so an
// absent control reads as disabled here.
bool Enabled(HWND dialog, int id) {
    return ::IsWindowEnabled(::GetDlgItem(dialog, id)) != FALSE;
}

} // namespace

// The driver lambdas run on a second thread while the main window is modal on the test's thread.
// Each driver ends by pressing the main window's close box, which lets DoModal return. Only then
// does Run fill pending, so checks on the task belong after Run and not inside the driver.
class MainWindowTest : public MainWindowFixture {
protected:
    // Waits for the progress window, which the main window makes room for.
    static HWND WaitForProgress(HWND main, DWORD ui) {
        // The threat list's id is what tells the progress window apart from the other dialogs of
        // that thread.
        HWND progress = WaitForDialog(ui, IDC_PROGRESS_THREAT_LIST);
        EXPECT_NE(progress, nullptr);
        // Checked without a wait: the main window has to be hidden already by the time the
        // progress window can be found. The expectation is not fatal, so callers still get the
        // handle, possibly null.
        EXPECT_FALSE(::IsWindowVisible(main));
        return progress;
    }

    static bool WaitShown(HWND window) {
        // The main window comes back on the other thread some time after the progress window is
        // told to close, so its visibility is polled. False means the 20 seconds ran out.
        return TestSupport::WaitFor([&] { return ::IsWindowVisible(window) != FALSE; }, 20s);
    }
};

// Bases that loaded no signature: the count as always, and a warning line beneath it.
TEST_F(MainWindowTest, BasesWithoutASignatureShowAWarningUnderTheBaseSize) {
    InstallEngine("version = 1.2.3.4\nrecords = 0\n");
    Run([&](HWND main, DWORD) {
        EXPECT_EQ(WindowTest::ItemText(main, IDC_MAIN_CORE_VERSION), L"Antivirus core: 1.2.3.4");
        EXPECT_EQ(WindowTest::ItemText(main, IDC_MAIN_BASE_VERSION), L"Virus base: 0 records");
        EXPECT_EQ(WindowTest::ItemText(main, IDC_MAIN_BASE_WARNING),
                  L"Warning: no signature was loaded.");
        EXPECT_TRUE(::IsWindowVisible(::GetDlgItem(main, IDC_MAIN_BASE_WARNING)));
        EXPECT_EQ(WindowTest::ItemText(main, IDC_MAIN_TITLE), L"Tavrix! Scanner");
        // An empty base is reported inside the window only; a message box is kept for an engine
        // that fails to load.
        EXPECT_TRUE(answers.seen().empty());
        WindowTest::Screenshot(main, "warning");
        PressCloseBox(main);
    });
}

TEST_F(MainWindowTest, StartUpShowsTheEngineVersionAndBaseSizeAndOffersTheAboutWindow) {
    // A base with records, the counterpart of the test above: 12345 must appear without digit
    // grouping, and the warning line must stay hidden.
    InstallEngine("version = 1.2.3.4\nrecords = 12345\n");
    Run([&](HWND main, DWORD ui) {
        EXPECT_EQ(WindowTest::Text(main), L"Tavrix! Scanner");
        EXPECT_EQ(WindowTest::ItemText(main, IDC_MAIN_CORE_VERSION), L"Antivirus core: 1.2.3.4");
        EXPECT_EQ(WindowTest::ItemText(main, IDC_MAIN_BASE_VERSION), L"Virus base: 12345 records");
        EXPECT_EQ(WindowTest::ItemText(main, IDC_MAIN_TITLE), L"Tavrix! Scanner");
        EXPECT_EQ(WindowTest::ItemText(main, IDC_MAIN_SCAN_GROUP), L"System scan");
        EXPECT_EQ(WindowTest::ItemText(main, IDC_MAIN_REPOSITORY_GROUP), L"Restore point");
        EXPECT_EQ(WindowTest::ItemText(main, IDC_MAIN_FULL_SCAN), L"Full scan");
        EXPECT_EQ(WindowTest::ItemText(main, IDC_MAIN_REPOSITORY),
                  L"Recover files that were not treated");
        for (const int id : kScanButtons) {
            EXPECT_TRUE(Enabled(main, id)) << id;
        }
        EXPECT_TRUE(Enabled(main, IDC_MAIN_REPOSITORY));
        EXPECT_FALSE(::IsWindowVisible(::GetDlgItem(main, IDC_MAIN_BASE_WARNING)));
        EXPECT_TRUE(answers.seen().empty());
        WindowTest::Screenshot(main, "started");

        // FALSE asks for the window's own copy of the system menu, the one the dialog added its
        // item to. The item is expected last with a separator before it, so with 9 entries the
        // text is read at position 8 and the separator at 7. Fewer than 2 entries would make those
        // positions negative.
        HMENU menu = ::GetSystemMenu(main, FALSE);
        const int items = ::GetMenuItemCount(menu);
        ASSERT_GE(items, 2);
        wchar_t text[128] = {};
        ::GetMenuStringW(menu, static_cast<UINT>(items - 1), text, 128, MF_BYPOSITION);
        EXPECT_STREQ(text, L"&About Tavrix! Scanner...");
        EXPECT_EQ(::GetMenuItemID(menu, items - 1), static_cast<UINT>(IDM_ABOUTBOX));
        // The state is a set of flags, so the separator bit is masked out before it is compared.
        EXPECT_EQ(::GetMenuState(menu, static_cast<UINT>(items - 2), MF_BYPOSITION) & MF_SEPARATOR,
                  static_cast<UINT>(MF_SEPARATOR));

        ::PostMessageW(main, WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
        // The command was posted and not sent, which leaves this thread free to look for the About
        // window while the main window's handler is still running.
        HWND about = WaitForDialog(ui, IDC_ABOUT_VERSION);
        ASSERT_NE(about, nullptr);
        // rfind with start position 0 can match only at the beginning, so this is a "starts with"
        // check; the version number after the prefix is left open.
        EXPECT_EQ(
            WindowTest::ItemText(about, IDC_ABOUT_VERSION).rfind(L"Tavrix! Scanner Version ", 0),
            0u);
        WindowTest::Screenshot(about, "about");
        PostClick(about, IDOK);
        EXPECT_TRUE(WaitGone(about));
        PressCloseBox(main);
    });
}

TEST_F(MainWindowTest, AnEngineThatFailsToLoadDisablesTheScansAndADropStillOpensTheProgressWindow) {
    // This setting makes the engine's load fail, which the main window reports while it starts.
    InstallEngine("base-init = 0\n");
    const std::wstring file = MakeFile(L"dropped.exe", "MZ");
    Run([&](HWND main, DWORD ui) {
        // The box was shown and answered before the driver got the window, so no wait is needed.
        // The assertion is fatal because the next line reads element 0.
        ASSERT_EQ(answers.seen().size(), 1u);
        const auto box = answers.seen()[0];
        EXPECT_EQ(box.caption, L"Tavrix! Scanner");
        EXPECT_EQ(box.text, L"Error loading antivirus engine!");
        EXPECT_EQ(box.icon, static_cast<UINT>(MB_ICONERROR));
        for (const int id : kScanButtons) {
            EXPECT_FALSE(Enabled(main, id)) << id;
        }
        // Recovering stored files does not depend on the engine, so this button stays usable.
        EXPECT_TRUE(Enabled(main, IDC_MAIN_REPOSITORY));
        EXPECT_EQ(WindowTest::ItemText(main, IDC_MAIN_CORE_VERSION), L"Antivirus core: ????");
        EXPECT_EQ(WindowTest::ItemText(main, IDC_MAIN_BASE_VERSION), L"Virus base: ????");
        WindowTest::Screenshot(main, "no-engine");

        ::PostMessageW(main, WM_DROPFILES, reinterpret_cast<WPARAM>(WindowTest::MakeDrop({file})),
                       0);
        HWND progress = WaitForProgress(main, ui);
        // The progress window is found before its own error box is answered, so the second box is
        // waited for. Element 1 exists only after that.
        ASSERT_TRUE(TestSupport::WaitFor([&] { return answers.seen().size() == 2; }));
        EXPECT_EQ(answers.seen()[1].text,
                  L"Unable to start scanning: AvEngine initialization failed!");
        PressCloseBox(progress);
        EXPECT_TRUE(WaitShown(main));
        PressCloseBox(main);
    });
    // The task is kept although its scan never started: the drop alone built it, with the dropped
    // file as its target.
    ASSERT_NE(pending, nullptr);
    EXPECT_EQ(pending->targets, std::vector<std::wstring>{file});
}

TEST_F(MainWindowTest, ADropOfAFolderAndTwoFilesIsOneCustomScanOfThemInDropOrder) {
    InstallEngine();
    const std::wstring folder = dir / L"folder";
    ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
    TestSupport::WriteBytes(folder + L"\\inside.exe", "MZ");
    TestSupport::WriteBytes(folder + L"\\inside.txt", "text");
    const std::wstring second = MakeFile(L"second.txt", "text");
    const std::wstring third = MakeFile(L"third.com", "MZ");
    Run([&](HWND main, DWORD ui) {
        ::PostMessageW(main, WM_DROPFILES,
                       reinterpret_cast<WPARAM>(WindowTest::MakeDrop({folder, second, third})), 0);
        HWND progress = WaitForProgress(main, ui);
        EXPECT_EQ(WindowTest::Text(progress), L"Tavrix! Scanner - Custom scan");
        ASSERT_TRUE(WaitForText(progress, IDC_PROGRESS_OBJECT, L"Scanning finished"));
        // The three are inside.exe from the folder, second.txt and third.com. inside.txt is
        // dropped by the extension filter and is not counted either.
        EXPECT_EQ(WindowTest::ItemText(progress, IDC_PROGRESS_CHECKED), L"Checked:           3");
        WindowTest::Screenshot(progress, "dropped");
        // The scan has finished, so the Abort button now only closes the window and asks nothing.
        WindowTest::Click(progress, IDC_PROGRESS_ABORT);
        ASSERT_TRUE(WaitShown(main));
        for (const int id : kScanButtons) {
            EXPECT_TRUE(Enabled(main, id)) << id;
        }
        PressCloseBox(main);
    });
    ASSERT_NE(pending, nullptr);
    EXPECT_EQ(pending->type, ScanType::Custom);
    // The folder stands as one target; its files are found during the scan and are not written
    // back into the list.
    EXPECT_EQ(pending->targets, (std::vector<std::wstring>{folder, second, third}));
    EXPECT_EQ(pending->extensions, PotentiallyDangerousExtensions);
    // Inside the folder the filter holds; dropped files are scanned whatever their type.
    std::vector<std::string> scanned;
    for (const std::string& call : TestEngine::CallsStartingWith(bases, "CoreFScan")) {
        // Keeps what follows the last backslash, so a call ending in "\folder\inside.exe" becomes
        // "inside.exe".
        scanned.push_back(call.substr(call.find_last_of('\\') + 1));
    }
    // Sorted because this check is about which files reached the engine, not in what order.
    std::sort(scanned.begin(), scanned.end());
    EXPECT_EQ(scanned, (std::vector<std::string>{"inside.exe", "second.txt", "third.com"}));
}

TEST(CommandLine, NamesThePathsAfterTheProgramInOrderWithQuotesOnlyGrouping) {
    wchar_t current[MAX_PATH] = {};
    ::GetCurrentDirectoryW(MAX_PATH, current);
    std::wstring here = current;
    // Only a drive root such as "C:\" comes back with its backslash; "C:\work" needs one before a
    // file name can be joined to it.
    if (here.back() != L'\\') {
        here += L'\\';
    }
    // The cases pin these rules: the program name is skipped, blanks and tabs separate, an empty
    // pair of quotes gives no path, "D:\a\..\b.exe" is reduced to "D:\b.exe", and a relative name
    // is completed from the current directory.
    const struct {
        const wchar_t* line;
        std::vector<std::wstring> paths;
    } cases[] = {
        {L"TavrixLiveScanner.exe", {}},
        {L"\"C:\\Program Files\\Tavrix Scanner\\TavrixLiveScanner.exe\"", {}},
        {L"\"C:\\Program Files\\Tavrix Scanner\\TavrixLiveScanner.exe\" \"D:\\My files\\a.exe\"",
         {L"D:\\My files\\a.exe"}},
        // A drive as the shell's verb names it: the backslash before the quote stays.
        {L"scanner.exe \"D:\\\"", {L"D:\\"}},
        {L"scanner.exe \"D:\\\" \"E:\\folder\"\t F:\\x.txt  ",
         {L"D:\\", L"E:\\folder", L"F:\\x.txt"}},
        {L"scanner.exe \"\" D:\\b \"\"", {L"D:\\b"}},
        {L"scanner.exe D:\\a\\..\\b.exe relative.txt", {L"D:\\b.exe", here + L"relative.txt"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CommandLinePaths(c.line), c.paths) << c.line;
    }
}

TEST_F(MainWindowTest, PathsOnTheCommandLineAreTheCustomScanADropOfThemIs) {
    InstallEngine();
    const std::wstring folder = dir / L"named";
    ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
    TestSupport::WriteBytes(folder + L"\\inside.exe", "MZ");
    TestSupport::WriteBytes(folder + L"\\inside.txt", "text");
    const std::wstring file = MakeFile(L"named.txt", "text");
    Run(
        [&](HWND main, DWORD ui) {
            // The window passed in was found as the owner of the progress window, so this wait
            // finds a window that is already open.
            HWND progress = WaitForProgress(main, ui);
            EXPECT_EQ(WindowTest::Text(progress), L"Tavrix! Scanner - Custom scan");
            ASSERT_TRUE(WaitForText(progress, IDC_PROGRESS_OBJECT, L"Scanning finished"));
            // named.txt counts because it was named directly, inside.exe because its type passes
            // the filter; inside.txt does not count.
            EXPECT_EQ(WindowTest::ItemText(progress, IDC_PROGRESS_CHECKED),
                      L"Checked:           2");
            WindowTest::Screenshot(progress, "command-line");
            WindowTest::Click(progress, IDC_PROGRESS_ABORT);
            ASSERT_TRUE(WaitShown(main));
            PressCloseBox(main);
        },
        {file, folder});
    ASSERT_NE(pending, nullptr);
    EXPECT_EQ(pending->type, ScanType::Custom);
    // The file was given before the folder although it sorts after it, so a sorted list would fail
    // here.
    EXPECT_EQ(pending->targets, (std::vector<std::wstring>{file, folder}));
    EXPECT_EQ(pending->extensions, PotentiallyDangerousExtensions);
    EXPECT_EQ(TestEngine::CallsStartingWith(bases, "CoreFScan").size(), 2u);
}

TEST_F(MainWindowTest,
       TheScanButtonsRunTheirScansAndTheMainWindowReturnsWhenTheProgressWindowCloses) {
    InstallEngine();
    Run([&](HWND main, DWORD ui) {
        // Full comes first and Quick last on purpose: each scan replaces the task kept by the main
        // window, and the checks after Run expect the quick one.
        const struct {
            int button;
            const wchar_t* caption;
        } scans[] = {{IDC_MAIN_FULL_SCAN, L"Tavrix! Scanner - Full scan"},
                     {IDC_MAIN_QUICK_SCAN, L"Tavrix! Scanner - Quick scan"}};
        for (const auto& scan : scans) {
            WindowTest::Click(main, scan.button);
            HWND progress = WaitForProgress(main, ui);
            ASSERT_NE(progress, nullptr);
            EXPECT_EQ(WindowTest::Text(progress), scan.caption);
            WindowTest::Screenshot(progress, scan.button == IDC_MAIN_FULL_SCAN ? "full" : "quick");
            // The close box aborts without a question.
            PressCloseBox(progress);
            // The next round clicks a button of the main window, so the window has to be back
            // before the loop goes on.
            ASSERT_TRUE(WaitShown(main));
            EXPECT_TRUE(WaitGone(progress));
        }
        EXPECT_TRUE(answers.seen().empty());
        PressCloseBox(main);
    });
    ASSERT_NE(pending, nullptr);
    EXPECT_EQ(pending->type, ScanType::Quick);
    EXPECT_EQ(pending->extensions, PotentiallyDangerousExtensions);
    // Only one target is looked for, since the others depend on the machine; D: has to be among
    // them.
    EXPECT_NE(std::find(pending->targets.begin(), pending->targets.end(), L"D:\\"),
              pending->targets.end());
}
