// The scan target selection window on folders of the test drives: the drive entries,
// loading on click, the check marks of subtrees and ancestors, the selected paths and
// the custom scan task they become.
#include "BootNames.h"
#include "BootEnvironment.h"
#include "ScanFilter.h"
#include "TavrixSelectFolderDlg.h"
#include "TestSupport.h"
#include "TreeDriver.h"
#include "WindowTest.h"
#include "resource.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

using namespace WindowTest;
using TestSupport::Narrow;

namespace {

const int kRegistered = [] {
    ::testing::AddGlobalTestEnvironment(new WindowTest::Environment);
    return 0;
}();

std::wstring VolumeLabel(const wchar_t* root) {
    wchar_t label[MAX_PATH + 1] = {};
    ::GetVolumeInformationW(root, label, MAX_PATH + 1, nullptr, nullptr, nullptr, nullptr, 0);
    return label;
}

class SelectWindow : public testing::Test {
protected:
    void SetUp() override {
        SetBootEnvironmentQueries(OfficeName, OfficeName);
        Make(L"Temp\\a.exe");
        Make(L"Temp\\b.txt");
        Make(L"Windows\\System32\\x.dll");
        Make(L"Документы\\отчёт.doc");
        ASSERT_TRUE(::CreateDirectoryW((dir / L"empty").c_str(), nullptr));
        Make(L"z.txt");
    }
    void TearDown() override {
        if (window_ && window_->GetSafeHwnd() != nullptr) {
            window_->DestroyWindow();
        }
        SetBootEnvironmentQueries(nullptr, nullptr);
    }

    // A file below the test folder, with the folders on its way.
    void Make(const std::wstring& relative) {
        const std::wstring path = dir / relative;
        for (std::size_t slash = path.find(L'\\', dir.path().size() + 1);
             slash != std::wstring::npos; slash = path.find(L'\\', slash + 1)) {
            ::CreateDirectoryW(path.substr(0, slash).c_str(), nullptr);
        }
        TestSupport::WriteBytes(path, "x");
    }

    // "~" at the start stands for the test folder.
    std::wstring Path(const std::wstring& text) const {
        return !text.empty() && text[0] == L'~' ? dir.path() + text.substr(1) : text;
    }

    TavrixSelectFolderDlg& Open() {
        window_ = std::make_unique<TavrixSelectFolderDlg>();
        EXPECT_TRUE(window_->Create());
        ::ShowWindow(window_->GetSafeHwnd(), SW_SHOW);
        PumpPending();
        tree_ = std::make_unique<TreeDriver>(::GetDlgItem(window_->GetSafeHwnd(), IDC_SELECT_TREE));
        return *window_;
    }

    TreeDriver& Tree() { return *tree_; }

    // Presses the start button with file type choice index; the window closes.
    void Start(int fileTypes) {
        const HWND choice = ::GetDlgItem(window_->GetSafeHwnd(), IDC_SELECT_FILE_TYPES);
        ::SendMessageW(choice, CB_SETCURSEL, static_cast<WPARAM>(fileTypes), 0);
        Click(window_->GetSafeHwnd(), IDOK);
        EXPECT_EQ(window_->GetResult(), IDOK);
        EXPECT_EQ(window_->GetSafeHwnd(), nullptr);
    }

    TestSupport::TempDir dir{L"D:\\", L"sel"};
    std::unique_ptr<TavrixSelectFolderDlg> window_;
    std::unique_ptr<TreeDriver> tree_;
};

TEST_F(SelectWindow, DrivesCarryTheirLabelsAndIconsAndTheBootEnvironmentHidesCAndZ) {
    // The test drives' labels (scripts/wine-prefix.sh).
    ASSERT_EQ(VolumeLabel(L"E:\\"), L"Archive");
    ASSERT_EQ(VolumeLabel(L"F:\\"), L"Флешка");
    struct Case {
        NameQuery computer;
        NameQuery user;
        std::vector<std::wstring> drives;
        const char* state;
    };
    const Case cases[] = {
        {OfficeName,
         OfficeName,
         {L"A:", L"C:", L"D:", L"E: [Archive]", L"F: [Флешка]", L"N:", L"Z:"},
         "normal"},
        {BootComputerName,
         BootUserName,
         {L"A:", L"D:", L"E: [Archive]", L"F: [Флешка]", L"N:"},
         "boot"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        SetBootEnvironmentQueries(c.computer, c.user);
        TavrixSelectFolderDlg& window = Open();
        EXPECT_EQ(Tree().RootTexts(), c.drives);
        // The floppy A:, fixed D:, removable F:; the network drive N: takes the hard
        // disk icon.
        const std::pair<const wchar_t*, int> icons[] = {{L"A:", CFolderTreeCtrl::kDriveFloppy},
                                                        {L"D:", CFolderTreeCtrl::kDriveFixed},
                                                        {L"F:", CFolderTreeCtrl::kDriveRemovable},
                                                        {L"N:", CFolderTreeCtrl::kDriveFixed}};
        for (const auto& [drive, icon] : icons) {
            if (HTREEITEM item = Tree().Drive(drive)) {
                EXPECT_EQ(Tree().Image(item), icon) << Narrow(drive);
                EXPECT_EQ(Tree().SelectedImage(item), icon) << Narrow(drive);
            }
        }
        EXPECT_EQ(Tree().AnnouncedChildren(Tree().Drive(L"D:")), 1);
        EXPECT_EQ(WindowTest::Text(window.GetSafeHwnd()), L"Tavrix! Scanner");
        EXPECT_EQ(ItemText(window.GetSafeHwnd(), IDC_SELECT_FILE_TYPES_LABEL), L"File types: ");
        EXPECT_EQ(ItemText(window.GetSafeHwnd(), IDOK), L"Start scanning");
        const HWND choice = ::GetDlgItem(window.GetSafeHwnd(), IDC_SELECT_FILE_TYPES);
        EXPECT_EQ(::SendMessageW(choice, CB_GETCOUNT, 0, 0), 2);
        EXPECT_EQ(::SendMessageW(choice, CB_GETCURSEL, 0, 0), 0);
        Screenshot(window.GetSafeHwnd(), c.state);
        window.DestroyWindow();
    }
}

TEST_F(SelectWindow, ClicksLoadFoldersFirstThenFilesOnceEach) {
    Open();
    const HTREEITEM folder = Tree().Open(Path(L"~\\Temp"));
    ASSERT_NE(folder, nullptr);
    const HTREEITEM top = Tree().Open(Path(L"~"));
    const auto names = Tree().ChildTexts(top);
    ASSERT_EQ(names.size(), 5u);
    const std::vector<std::wstring> folders(names.begin(), names.begin() + 4);
    EXPECT_THAT(folders,
                testing::UnorderedElementsAre(L"Temp", L"Windows", L"Документы", L"empty"));
    EXPECT_EQ(names[4], L"z.txt");
    // Folders with entries show an expand button before they are loaded.
    struct Marker {
        const wchar_t* path;
        int announced;
        int image;
        int selectedImage;
    };
    const Marker markers[] = {
        {L"~\\Windows", 1, CFolderTreeCtrl::kFolder, CFolderTreeCtrl::kFolderSelected},
        {L"~\\empty", 0, CFolderTreeCtrl::kFolder, CFolderTreeCtrl::kFolderSelected},
        {L"~\\z.txt", 0, CFolderTreeCtrl::kFile, CFolderTreeCtrl::kFile},
    };
    for (const Marker& m : markers) {
        const HTREEITEM item = Tree().Child(top, Path(m.path).substr(dir.path().size() + 1));
        ASSERT_NE(item, nullptr) << Narrow(m.path);
        EXPECT_EQ(Tree().AnnouncedChildren(item), m.announced) << Narrow(m.path);
        EXPECT_EQ(Tree().Image(item), m.image) << Narrow(m.path);
        EXPECT_EQ(Tree().SelectedImage(item), m.selectedImage) << Narrow(m.path);
    }
    EXPECT_TRUE(Tree().ChildTexts(Tree().Child(top, L"Windows")).empty());

    // A later click adds what appeared on disk and keeps what vanished.
    Make(L"new.txt");
    ASSERT_TRUE(::DeleteFileW((dir / L"z.txt").c_str()));
    Tree().ClickText(top);
    EXPECT_FALSE(Tree().Expanded(top));
    Tree().ClickText(top);
    EXPECT_TRUE(Tree().Expanded(top));
    const auto again = Tree().ChildTexts(top);
    ASSERT_EQ(again.size(), 6u);
    EXPECT_EQ(std::vector<std::wstring>(again.begin(), again.begin() + 5), names);
    EXPECT_EQ(again[5], L"new.txt");
    Screenshot(window_->GetSafeHwnd());
}

// Clicks on check boxes and what the start button then hands back.
struct SelectionCase {
    const char* name;
    std::vector<const wchar_t*> clicks; // check boxes clicked, in order
    std::vector<const wchar_t*> selected;
    // Marks afterwards: path, checked, bold.
    std::vector<std::tuple<const wchar_t*, bool, bool>> marks;
};

TEST_F(SelectWindow, SelectedPathsAreTheTopmostCheckedEntriesInCodeUnitOrder) {
    const SelectionCase cases[] = {
        {"drive alone",
         {L"~\\Temp\\a.exe", L"~\\Windows", L"D:"},
         {L"D:\\"},
         {{L"D:", true, true}, {L"~\\Temp\\b.txt", true, true}}},
        {"folder and file",
         {L"~\\Windows", L"~\\Temp\\a.exe"},
         {L"~\\Temp\\a.exe", L"~\\Windows\\"},
         {{L"D:", false, true},
          {L"~", false, true},
          {L"~\\Temp", false, true},
          {L"~\\Temp\\b.txt", false, false},
          {L"~\\z.txt", false, false}}},
        {"all children check the parent",
         {L"~\\Temp\\a.exe", L"~\\Temp\\b.txt"},
         {L"~\\Temp\\"},
         {{L"~\\Temp", true, true}, {L"~", false, true}}},
        {"one child unchecked",
         {L"~\\Temp\\a.exe", L"~\\Temp", L"~\\Temp\\a.exe"},
         {L"~\\Temp\\b.txt"},
         {{L"~\\Temp", false, true}, {L"~\\Temp\\a.exe", false, false}}},
        {"unchecked again",
         {L"~\\Temp\\b.txt", L"~\\Temp\\b.txt"},
         {},
         {{L"~\\Temp", false, false}, {L"~", false, false}, {L"D:", false, false}}},
        {"never opened folder",
         {L"~\\Windows"},
         {L"~\\Windows\\"},
         {{L"~\\Windows\\System32", true, true}}},
        {"case and script order",
         {L"~\\Документы\\отчёт.doc", L"~\\z.txt", L"~\\empty", L"~\\Temp\\b.txt"},
         {L"~\\Temp\\b.txt", L"~\\empty\\", L"~\\z.txt", L"~\\Документы\\"},
         {{L"~\\Документы", true, true}, {L"~\\Temp", false, true}}},
    };
    for (const SelectionCase& c : cases) {
        SCOPED_TRACE(c.name);
        TavrixSelectFolderDlg& window = Open();
        for (const wchar_t* click : c.clicks) {
            const HTREEITEM item = Tree().Open(Path(click));
            ASSERT_NE(item, nullptr) << Narrow(click);
            Tree().ClickCheckBox(item);
        }
        for (const auto& [path, checked, bold] : c.marks) {
            const HTREEITEM item = Tree().Open(Path(path));
            ASSERT_NE(item, nullptr) << Narrow(path);
            EXPECT_EQ(Tree().Checked(item), checked) << Narrow(path);
            EXPECT_EQ(Tree().Bold(item), bold) << Narrow(path);
        }
        Screenshot(window.GetSafeHwnd(), c.name);
        Start(0);
        std::vector<std::wstring> expected;
        for (const wchar_t* path : c.selected) {
            expected.push_back(Path(path));
        }
        EXPECT_EQ(window.SelectedPaths, expected);
    }
}

TEST_F(SelectWindow, TheSpaceBarTicksLikeAClickOnTheCheckBox) {
    TavrixSelectFolderDlg& window = Open();
    const HWND tree = ::GetDlgItem(window.GetSafeHwnd(), IDC_SELECT_TREE);
    const HTREEITEM folder = Tree().Open(Path(L"~\\Windows"));
    ASSERT_NE(folder, nullptr);
    TreeView_SelectItem(tree, folder);
    for (const bool checked : {true, false}) {
        ::SetFocus(tree);
        ::SendMessageW(tree, WM_KEYDOWN, VK_SPACE, 0);
        ::SendMessageW(tree, WM_CHAR, L' ', 0);
        ::SendMessageW(tree, WM_KEYUP, VK_SPACE, 0);
        EXPECT_EQ(Tree().Checked(folder), checked);
        const HTREEITEM inner = Tree().Child(folder, L"System32");
        ASSERT_NE(inner, nullptr);
        EXPECT_EQ(Tree().Checked(inner), checked);
        EXPECT_EQ(Tree().Bold(Tree().Open(Path(L"~"))), checked);
    }
}

TEST_F(SelectWindow, ATickedFoldersEntriesComeInTickedWhenTheyAreExpandedLater) {
    TavrixSelectFolderDlg& window = Open();
    const HTREEITEM temp = Tree().Open(Path(L"~\\Temp"));
    ASSERT_NE(temp, nullptr);
    ASSERT_FALSE(Tree().Expanded(temp));
    Tree().ClickCheckBox(Tree().Open(Path(L"~")));
    EXPECT_TRUE(Tree().Checked(temp));
    // One level and two levels below the ticked folder, loaded only now.
    for (const wchar_t* path : {L"~\\Temp\\a.exe", L"~\\Temp\\b.txt", L"~\\Windows\\System32",
                                L"~\\Windows\\System32\\x.dll"}) {
        const HTREEITEM item = Tree().Open(Path(path));
        ASSERT_NE(item, nullptr) << Narrow(path);
        EXPECT_TRUE(Tree().Checked(item)) << Narrow(path);
    }
    Screenshot(window.GetSafeHwnd());
}

TEST_F(SelectWindow, CheckingAnExpandedFolderKeepsItExpandedAndTheViewWhereItWas) {
    TavrixSelectFolderDlg& window = Open();
    const HWND tree = ::GetDlgItem(window.GetSafeHwnd(), IDC_SELECT_TREE);
    const HTREEITEM folder = Tree().Open(Path(L"~\\Temp\\a.exe"));
    ASSERT_NE(folder, nullptr);
    const HTREEITEM temp = Tree().Open(Path(L"~\\Temp"));
    ASSERT_TRUE(Tree().Expanded(temp));
    const HTREEITEM top = TreeView_GetFirstVisible(tree);
    Tree().ClickCheckBox(temp);
    EXPECT_TRUE(Tree().Checked(folder));
    EXPECT_TRUE(Tree().Expanded(temp));
    EXPECT_TRUE(Tree().Expanded(Tree().Open(Path(L"~"))));
    EXPECT_EQ(TreeView_GetFirstVisible(tree), top);
}

TEST_F(SelectWindow, TheFileTypeChoiceDecidesTheTaskFilter) {
    struct Case {
        int choice;
        bool allFileTypes;
        const wchar_t* extensions;
    };
    const Case cases[] = {{0, false, PotentiallyDangerousExtensions}, {1, true, L""}};
    for (const Case& c : cases) {
        TavrixSelectFolderDlg& window = Open();
        Tree().ClickCheckBox(Tree().Open(Path(L"~\\z.txt")));
        Tree().ClickCheckBox(Tree().Open(Path(L"~\\Temp")));
        Start(c.choice);
        EXPECT_EQ(window.AllFileTypes, c.allFileTypes);
        const auto task = MakeCustomScanTask(window.SelectedPaths, window.AllFileTypes);
        ASSERT_NE(task, nullptr);
        EXPECT_EQ(task->type, 3);
        EXPECT_EQ(task->targets, (std::vector<std::wstring>{dir / L"Temp\\", dir / L"z.txt"}));
        EXPECT_EQ(task->extensions, c.extensions);
    }
}

// The main window's path: the window runs modally; a timer of this thread plays the
// user. A confirmed selection becomes a task, an empty or cancelled one none.
std::function<void(HWND)> g_user;

BOOL CALLBACK FindSelectWindow(HWND window, LPARAM out) noexcept {
    if (::IsWindowVisible(window) && ::GetDlgItem(window, IDC_SELECT_TREE) != nullptr) {
        *reinterpret_cast<HWND*>(out) = window;
        return FALSE;
    }
    return TRUE;
}

void CALLBACK PlayUser(HWND, UINT, UINT_PTR timer, DWORD) noexcept {
    HWND found = nullptr;
    ::EnumThreadWindows(::GetCurrentThreadId(), FindSelectWindow, reinterpret_cast<LPARAM>(&found));
    if (found != nullptr) {
        ::KillTimer(nullptr, timer);
        g_user(found);
    }
}

std::shared_ptr<AvScanTask> ChooseAs(std::function<void(HWND)> user) {
    g_user = std::move(user);
    const UINT_PTR timer = ::SetTimer(nullptr, 0, 20, PlayUser);
    auto task = ChooseCustomScan(nullptr);
    ::KillTimer(nullptr, timer);
    return task;
}

TEST_F(SelectWindow, OnlyAConfirmedSelectionBecomesACustomScanTask) {
    const auto chosen = ChooseAs([this](HWND window) {
        TreeDriver tree(::GetDlgItem(window, IDC_SELECT_TREE));
        tree.ClickCheckBox(tree.Open(Path(L"~\\Документы")));
        ::SendMessageW(::GetDlgItem(window, IDC_SELECT_FILE_TYPES), CB_SETCURSEL, 1, 0);
        Click(window, IDOK);
    });
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->type, 3);
    EXPECT_EQ(chosen->targets, std::vector<std::wstring>{dir / L"Документы\\"});
    EXPECT_TRUE(chosen->extensions.empty());

    EXPECT_EQ(ChooseAs([](HWND window) { Click(window, IDOK); }), nullptr);
    EXPECT_EQ(ChooseAs([this](HWND window) {
                  TreeDriver tree(::GetDlgItem(window, IDC_SELECT_TREE));
                  tree.ClickCheckBox(tree.Open(Path(L"~\\z.txt")));
                  ::SendMessageW(window, WM_CLOSE, 0, 0);
              }),
              nullptr);
    EXPECT_EQ(MakeCustomScanTask({}, true), nullptr);
}

} // namespace
