// The file repository window over a real store on D:: day groups in local time, the
// "Show quarantine" box, the three actions from buttons and from the context menu, and
// the rows staying addressable while actions remove some of them.
#include "TavrixLiveFileRepositoryDlg.h"

#include "AvQuarantineManager.h"
#include "FileActions.h"
#include "BootEnvironment.h"
#include "MenuAnswer.h"
#include "ManagerOnDriveD.h"
#include "QuarantineTestSupport.h"
#include "TestSupport.h"
#include "WindowTest.h"
#include "resource.h"

#include <gtest/gtest.h>

#include <shlobj.h>

#include <ctime>

using namespace WindowTest;
using QuarantineTest::ContainerBytes;
using QuarantineTest::Scrambled;
using TestSupport::Narrow;
using TestSupport::ReadBytes;

namespace {

// Initialising this constant runs the lambda during static initialisation, which puts the
// environment in place before the tests run. GoogleTest takes ownership of the object, so nothing
// here deletes it, and the value 0 carries no meaning.
const int kRegistered = [] {
    ::testing::AddGlobalTestEnvironment(new WindowTest::Environment);
    return 0;
}();

// A moment of March 2012 in local time, as seconds since 1970 (UTC).
std::int64_t March2012(int day, int hour, int minute = 0) {
    // tm_year counts from 1900 and tm_mon from 0, so 112 and 2 give March 2012. With tm_isdst at
    // -1 the runtime works out itself whether summer time applies to that day. The expected days
    // and times in the tests are therefore the ones passed in here, whatever the time zone of the
    // machine.
    std::tm local{};
    local.tm_year = 112;
    local.tm_mon = 2;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_isdst = -1;
    return _mktime64(&local);
}

// Answers both boot environment queries with the same fixed text. The size handed back is 6, the
// letters without the closing null, so the buffer needs room for seven wide characters.
BOOL WINAPI Office(LPWSTR buffer, LPDWORD size) {
    wcscpy(buffer, L"office");
    *size = 6;
    return TRUE;
}

class RepositoryWindow : public testing::Test {
protected:
    // The queries are replaced before the manager starts, so it never runs here with the real
    // ones. A failed assertion on the store ends SetUp, and GoogleTest then skips the test body
    // but still calls TearDown.
    void SetUp() override {
        SetBootEnvironmentQueries(Office, Office);
        QuarantineTest::StartManagerOnDriveD();
        AvQuarantineManager::Init();
        ASSERT_NE(AvQuarantineManager::GetStore(), nullptr);
    }
    // Undoes SetUp in reverse: the window goes first, while the manager it works on still runs,
    // and the Office queries are withdrawn last. window_ is null when a test failed before Open,
    // and its handle is null if the window was already destroyed.
    void TearDown() override {
        if (window_ && window_->GetSafeHwnd() != nullptr) {
            window_->DestroyWindow();
        }
        QuarantineTest::StopManager();
        SetBootEnvironmentQueries(nullptr, nullptr);
    }

    // An entry of the store for the file dir\name that held content.
    int Quarantined(const std::wstring& name, std::int64_t time, std::int32_t tag = 100,
                    const std::string& content = "content", const wchar_t* threat = L"Trojan.A") {
        // Static, so the number keeps rising across the tests of one run: 1.tqr, 2.tqr and so on.
        // Two entries made for the same file name still get separate containers.
        static int serial = 0;
        const std::wstring folder = QuarantineTest::FolderOf(L'D');
        ::CreateDirectoryW(folder.c_str(), nullptr);
        Quarantine::Entry entry;
        // Only the path is recorded; no file is created there. A file found at this path later
        // must therefore have been written by a restore.
        entry.OriginalPath = dir / name;
        entry.ThreatName = threat;
        entry.CreationTime = time;
        entry.Tag = tag;
        entry.ContainerPath = folder + L"\\" + std::to_wstring(++serial) + L".tqr";
        // The path inside the container is a dummy that differs from OriginalPath. Tests that
        // restore to dir\name thus also show that the entry's path decides the destination. The
        // container is on disk before its entry is registered.
        TestSupport::WriteBytes(entry.ContainerPath,
                                ContainerBytes(L"?:\\x", Scrambled(content), time));
        return AvQuarantineManager::GetStore()->RegisterEntry(entry);
    }
    // An entry whose container cannot be restored.
    int Broken(const std::wstring& name, std::int64_t time) {
        // The entry is first registered with a good container, then the container's bytes are
        // overwritten. The row is therefore listed like the others, and only the action on it
        // fails.
        const int id = Quarantined(name, time);
        Quarantine::Entry entry;
        AvQuarantineManager::GetStore()->GetEntry(id, entry);
        TestSupport::WriteBytes(entry.ContainerPath, "not a container");
        return id;
    }
    bool Registered(int id) const {
        Quarantine::Entry entry;
        return AvQuarantineManager::GetStore()->GetEntry(id, entry);
    }

    // Entries registered before this call are in the first listing; later ones show only after a
    // rebuild. Pending messages are dispatched before returning, so the controls are settled when
    // a test reads them. Creation is checked with EXPECT because GoogleTest's ASSERT macros need a
    // function returning void.
    TavrixLiveFileRepositoryDlg& Open() {
        window_ = std::make_unique<TavrixLiveFileRepositoryDlg>();
        EXPECT_TRUE(window_->Create());
        ::ShowWindow(Window(), SW_SHOW);
        PumpPending();
        return *window_;
    }
    // Reads through window_, so Open must have run first; the same goes for the helpers below that
    // use the window, the list or the combo box.
    HWND Window() const { return window_->GetSafeHwnd(); }
    HWND List() const { return ::GetDlgItem(Window(), IDC_REPOSITORY_LIST); }
    HWND Combo() const { return ::GetDlgItem(Window(), IDC_REPOSITORY_GROUPS); }

    std::vector<std::wstring> Groups() const {
        std::vector<std::wstring> texts;
        const auto count = ::SendMessageW(Combo(), CB_GETCOUNT, 0, 0);
        for (WPARAM i = 0; i < static_cast<WPARAM>(count); ++i) {
            // CB_GETLBTEXT is told no buffer size, so a group's text has to fit in 255 characters
            // and the null.
            wchar_t text[256] = {};
            ::SendMessageW(Combo(), CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
            texts.push_back(text);
        }
        return texts;
    }
    // Gives -1 (CB_ERR) when no group is selected.
    int SelectedGroup() const {
        return static_cast<int>(::SendMessageW(Combo(), CB_GETCURSEL, 0, 0));
    }
    // Chooses a day as the user does: the selection changes, the box notifies.
    void ChooseGroup(int group) {
        ::SendMessageW(Combo(), CB_SETCURSEL, static_cast<WPARAM>(group), 0);
        ::SendMessageW(Window(), WM_COMMAND, MAKEWPARAM(IDC_REPOSITORY_GROUPS, CBN_SELCHANGE),
                       reinterpret_cast<LPARAM>(Combo()));
    }

    std::wstring Cell(int row, int column) const {
        wchar_t text[512] = {};
        ListView_GetItemText(List(), row, column, text, 512);
        return text;
    }
    // The file names of the rows (the last part of column 0).
    std::vector<std::wstring> Rows() const {
        std::vector<std::wstring> names;
        const int count = ListView_GetItemCount(List());
        for (int row = 0; row < count; ++row) {
            const std::wstring path = Cell(row, 0);
            // "D:\x\a.exe" gives "a.exe". Without a backslash rfind returns npos, adding 1 wraps
            // to 0, and the whole text is kept.
            names.push_back(path.substr(path.rfind(L'\\') + 1));
        }
        return names;
    }
    // Adds ticks and leaves existing ones alone. The numbers are current positions, so after an
    // action has removed rows they must be counted anew.
    void Tick(std::initializer_list<int> rows) {
        for (int row : rows) {
            ListView_SetCheckState(List(), row, TRUE);
        }
    }
    std::vector<bool> Ticks() const {
        std::vector<bool> ticks;
        const int count = ListView_GetItemCount(List());
        for (int row = 0; row < count; ++row) {
            ticks.push_back(ListView_GetCheckState(List(), row) != 0);
        }
        return ticks;
    }
    // A right click on the list as the mouse gives it.
    void RightClickList() {
        // The cursor is moved to the same point that the messages carry, so a handler sees one
        // position whichever it reads. The clicks are posted and then dispatched by PumpPending. A
        // menu runs its own loop inside that call, so a MenuAnswer must already be waiting or the
        // call would not return.
        POINT screen{20, 30};
        ::ClientToScreen(List(), &screen);
        ::SetCursorPos(screen.x, screen.y);
        const LPARAM where = MAKELPARAM(20, 30);
        ::PostMessageW(List(), WM_RBUTTONDOWN, MK_RBUTTON, where);
        ::PostMessageW(List(), WM_RBUTTONUP, 0, where);
        PumpPending();
    }

    // Declared before window_, so it is destroyed after it: the folder outlives the window object.
    TestSupport::TempDir dir{L"D:\\", L"repo"};
    std::unique_ptr<TavrixLiveFileRepositoryDlg> window_;
};

TEST_F(RepositoryWindow, DaysGroupTheListAndShowQuarantineKeepsTheChosenDay) {
    // Identifier order is not time order; two entries share a second.
    Quarantined(L"third.exe", March2012(3, 9, 15));
    Quarantined(L"first.exe", March2012(1, 10, 30), 100, "c", L"Virus.One");
    Quarantined(L"second.exe", March2012(1, 10, 30));
    // Tag 7 instead of the usual 100 keeps this entry, and with it the day 02.03.2012, out of the
    // list until the box is ticked.
    Quarantined(L"other.exe", March2012(2, 12), 7);
    TavrixLiveFileRepositoryDlg& window = Open();

    EXPECT_EQ(Text(Window()), L"Tavrix! Scanner - Restore point");
    const std::pair<int, const wchar_t*> texts[] = {
        {IDC_REPOSITORY_INFORMATION_GROUP, L"Information"},
        {IDC_REPOSITORY_FILE_LIST_LABEL, L"File list:"},
        {IDC_REPOSITORY_SHOW_QUARANTINE, L"Show quarantine"},
        {IDC_REPOSITORY_SELECT_ALL, L"Select all"},
        {IDC_REPOSITORY_DESELECT, L"Deselect"},
        {IDC_REPOSITORY_FILE_ACTIONS_LABEL, L"File actions:"},
        {IDC_REPOSITORY_RESTORE, L"Restore"},
        {IDC_REPOSITORY_SAVE_AS, L"Save as..."},
        {IDC_REPOSITORY_DELETE, L"Delete"},
    };
    for (const auto& [id, text] : texts) {
        EXPECT_EQ(ItemText(Window(), id), text) << id;
    }
    EXPECT_EQ(Groups(), (std::vector<std::wstring>{L"All records", L"01.03.2012", L"03.03.2012"}));
    EXPECT_EQ(SelectedGroup(), 0);
    // first.exe and second.exe share a time and appear in the order they were registered.
    EXPECT_EQ(Rows(), (std::vector<std::wstring>{L"first.exe", L"second.exe", L"third.exe"}));
    EXPECT_EQ(Cell(0, 0), dir / L"first.exe");
    EXPECT_EQ(Cell(0, 1), L"Virus.One");
    EXPECT_EQ(Cell(0, 2), L"10:30 01.03.2012");
    EXPECT_EQ(Cell(2, 2), L"09:15 03.03.2012");
    Screenshot(Window(), "all records");

    // Each step: what is done, then the groups, the chosen one and the rows.
    struct Step {
        // One row of the table below. A step starts from the state the previous one left, so the
        // order of the rows matters.
        const char* name;
        int choose; // a group to choose, or -1
        bool toggleQuarantine;
        std::vector<std::wstring> groups;
        int selected;
        std::vector<std::wstring> rows;
    };
    const std::vector<std::wstring> scannerDays{L"All records", L"01.03.2012", L"03.03.2012"};
    const std::vector<std::wstring> allDays{L"All records", L"01.03.2012", L"02.03.2012",
                                            L"03.03.2012"};
    // The chosen day is kept by its date, not its index. 03.03.2012 is group 2 at first; ticking
    // the box inserts 02.03.2012 before it, and the selection moves to 3. Later 02.03.2012 itself
    // is chosen, and unticking the box removes that day, so the selection falls back to 0, all
    // records.
    const Step steps[] = {
        {"third day", 2, false, scannerDays, 2, {L"third.exe"}},
        {"quarantine keeps the day", -1, true, allDays, 3, {L"third.exe"}},
        {"whole store",
         0,
         false,
         allDays,
         0,
         {L"first.exe", L"second.exe", L"other.exe", L"third.exe"}},
        {"other tag's day", 2, false, allDays, 2, {L"other.exe"}},
        {"its day goes with the box",
         -1,
         true,
         scannerDays,
         0,
         {L"first.exe", L"second.exe", L"third.exe"}},
        {"first day", 1, false, scannerDays, 1, {L"first.exe", L"second.exe"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.choose >= 0) {
            ChooseGroup(step.choose);
        }
        if (step.toggleQuarantine) {
            Click(Window(), IDC_REPOSITORY_SHOW_QUARANTINE);
        }
        EXPECT_EQ(Groups(), step.groups);
        EXPECT_EQ(SelectedGroup(), step.selected);
        EXPECT_EQ(Rows(), step.rows);
        Screenshot(Window(), step.name);
    }
    (void)window;
}

TEST_F(RepositoryWindow, ActionsRemoveTheirRowsAndTheRestStayAddressable) {
    const int a = Quarantined(L"a.exe", March2012(1, 8), 100, "content a");
    const int b = Quarantined(L"b.exe", March2012(1, 9), 100, "content b");
    const int c = Quarantined(L"c.exe", March2012(1, 10), 100, "content c");
    Open();
    // Removing row 0 moves c from row 2 to row 1, so a deletion that kept using the old numbers
    // would miss it.
    Tick({0, 2});
    Screenshot(Window(), "ticked");
    Click(Window(), IDC_REPOSITORY_DELETE);
    EXPECT_EQ(Rows(), std::vector<std::wstring>{L"b.exe"});
    EXPECT_FALSE(Registered(a));
    EXPECT_FALSE(Registered(c));
    EXPECT_TRUE(Registered(b));

    // The remaining row is row 0 now, and addresses b.
    Tick({0});
    Click(Window(), IDC_REPOSITORY_RESTORE);
    // A successful restore takes the entry out of the store as well as the row out of the list.
    EXPECT_TRUE(Rows().empty());
    EXPECT_FALSE(Registered(b));
    EXPECT_EQ(ReadBytes(dir / L"b.exe"), "content b");
    EXPECT_FALSE(TestSupport::Exists(dir / L"a.exe"));
    // The groups stay until the next rebuild.
    EXPECT_EQ(Groups(), (std::vector<std::wstring>{L"All records", L"01.03.2012"}));
    Screenshot(Window(), "emptied");
}

TEST_F(RepositoryWindow, RowsWhoseActionFailedStayTicked) {
    Quarantined(L"a.exe", March2012(1, 8), 100, "content a");
    const int broken = Broken(L"b.exe", March2012(1, 9));
    Quarantined(L"c.exe", March2012(1, 10), 100, "content c");
    const int d = Quarantined(L"d.exe", March2012(1, 11), 100, "content d");
    Open();
    // Ticks a, b and d. The failure of b in the middle must not stop d from being restored, and c
    // is left unticked to show that it is passed over.
    Tick({0, 1, 3});
    Click(Window(), IDC_REPOSITORY_RESTORE);
    EXPECT_EQ(Rows(), (std::vector<std::wstring>{L"b.exe", L"c.exe"}));
    EXPECT_EQ(Ticks(), (std::vector<bool>{true, false}));
    EXPECT_EQ(ReadBytes(dir / L"a.exe"), "content a");
    EXPECT_EQ(ReadBytes(dir / L"d.exe"), "content d");
    EXPECT_FALSE(Registered(d));
    EXPECT_TRUE(Registered(broken));
    Screenshot(Window(), "failed row ticked");

    // A second action on the same window addresses c by its new row.
    ListView_SetCheckState(List(), 0, FALSE);
    // With a gone, c has moved from row 2 to row 1. The tick on b was cleared just before, since
    // Delete would otherwise take b too.
    Tick({1});
    Click(Window(), IDC_REPOSITORY_DELETE);
    EXPECT_EQ(Rows(), std::vector<std::wstring>{L"b.exe"});
    EXPECT_FALSE(TestSupport::Exists(dir / L"c.exe"));
    EXPECT_TRUE(Registered(broken));
}

// An action that reports every entry handled, while the user clicks away: each entry
// posts a click on Delete, a change of day and a click on the check box, which the
// window's draining between entries dispatches at once.
class ImpatientUser : public CFileAction {
public:
    explicit ImpatientUser(HWND window) : window_(window) {}
    // Runs once per ticked entry. The messages are posted, not sent, so they are handled only
    // after this call has returned, when the window drains its queue.
    bool Execute(int identifier) override {
        handled.push_back(identifier);
        const HWND combo = ::GetDlgItem(window_, IDC_REPOSITORY_GROUPS);
        enabledDuring.push_back(::IsWindowEnabled(combo) != FALSE);
        ::PostMessageW(window_, WM_COMMAND, MAKEWPARAM(IDC_REPOSITORY_DELETE, BN_CLICKED),
                       reinterpret_cast<LPARAM>(::GetDlgItem(window_, IDC_REPOSITORY_DELETE)));
        ::PostMessageW(window_, WM_COMMAND, MAKEWPARAM(IDC_REPOSITORY_GROUPS, CBN_SELCHANGE),
                       reinterpret_cast<LPARAM>(combo));
        ::PostMessageW(window_, WM_COMMAND, MAKEWPARAM(IDC_REPOSITORY_SHOW_QUARANTINE, BN_CLICKED),
                       0);
        // Reports success without touching the store. The row goes but the entry stays, which lets
        // the test tell a removed row from a real deletion.
        return true;
    }
    std::vector<int> handled;
    std::vector<bool> enabledDuring;

private:
    HWND window_;
};

TEST_F(RepositoryWindow, ClicksDuringAnActionNeitherRebuildNorActOnTheRows) {
    const int a = Quarantined(L"a.exe", March2012(1, 8));
    const int b = Quarantined(L"b.exe", March2012(1, 9));
    const int c = Quarantined(L"c.exe", March2012(1, 10));
    TavrixLiveFileRepositoryDlg& window = Open();
    Click(Window(), IDC_REPOSITORY_SELECT_ALL);
    ImpatientUser user(Window());
    // Calls the window directly with the test's own action, in place of the ones behind the
    // buttons.
    window.ApplyAction(user);
    // Dispatches any clicks still queued after the last entry, so that their effect, if they had
    // one, would show in the checks below.
    PumpPending();
    EXPECT_EQ(user.handled, (std::vector<int>{a, b, c}));
    EXPECT_EQ(user.enabledDuring, (std::vector<bool>{false, false, false}));
    // Also proves that no rebuild took place: the three entries are still in the store, and a
    // rebuild would have listed them again.
    EXPECT_TRUE(Rows().empty());
    // The clicks did nothing: every entry is still in the store.
    for (const int id : {a, b, c}) {
        EXPECT_TRUE(Registered(id)) << id;
    }
    EXPECT_TRUE(::IsWindowEnabled(Combo()));
    EXPECT_TRUE(::IsWindowEnabled(::GetDlgItem(Window(), IDC_REPOSITORY_SHOW_QUARANTINE)));
}

TEST_F(RepositoryWindow, TheFolderIsAskedOncePerCommandAndACancelRemovesNothing) {
    Quarantined(L"a.exe", March2012(1, 8), 100, "content a");
    Quarantined(L"b.exe", March2012(1, 9), 100, "content b");
    const std::wstring out = dir / L"out";
    ASSERT_TRUE(::CreateDirectoryW(out.c_str(), nullptr));
    Open();
    AutoAnswer answer;
    answer.ScreenshotBoxes("folder");
    Click(Window(), IDC_REPOSITORY_SELECT_ALL);
    EXPECT_EQ(Ticks(), (std::vector<bool>{true, true}));

    // An empty answer cancels the dialog. With two rows ticked, a single box seen means that the
    // cancel ended the whole command.
    answer.AnswerFileDialogs(std::nullopt);
    Click(Window(), IDC_REPOSITORY_SAVE_AS);
    ASSERT_EQ(answer.seen().size(), 1u);
    EXPECT_TRUE(answer.seen()[0].fileDialog);
    EXPECT_EQ(answer.seen()[0].owner, Window());
    EXPECT_EQ(Rows(), (std::vector<std::wstring>{L"a.exe", L"b.exe"}));
    EXPECT_TRUE(TestSupport::ListFolder(out).empty());

    // Only the folder part counts: the copies land in out under their own names, and nothing is
    // saved as "chosen". The number of boxes seen is cumulative, so 2 means one more for both
    // files.
    answer.AnswerFileDialogs(out + L"\\chosen");
    Click(Window(), IDC_REPOSITORY_SAVE_AS);
    EXPECT_EQ(answer.seen().size(), 2u);
    EXPECT_TRUE(Rows().empty());
    EXPECT_EQ(ReadBytes(out + L"\\a.exe"), "content a");
    EXPECT_EQ(ReadBytes(out + L"\\b.exe"), "content b");
    EXPECT_FALSE(TestSupport::Exists(dir / L"a.exe"));
}

TEST_F(RepositoryWindow, TheContextMenuOpensOnlyOverTickedRowsAndRunsItsCommand) {
    Quarantined(L"a.exe", March2012(1, 8), 100, "content a");
    Quarantined(L"b.exe", March2012(1, 9), 100, "content b");
    Quarantined(L"c.exe", March2012(1, 10), 100, "content c");
    Open();
    {
        // Nothing is ticked yet, so no menu may open. Leaving the block stops and joins the
        // watching thread before the next one starts.
        MenuAnswer answer({VK_ESCAPE});
        RightClickList();
        EXPECT_EQ(answer.MenusSeen(), 0);
    }

    struct Case {
        const char* name;
        std::vector<WORD> keys;
        int row;
        std::vector<std::wstring> rows;
    };
    // Each case works on the rows left by the one before: c is deleted from row 2, then a is
    // restored from row 0, and Escape leaves b alone. The right arrow in the second case opens a
    // submenu.
    const Case cases[] = {
        {"delete", {VK_DOWN, VK_DOWN, VK_RETURN}, 2, {L"a.exe", L"b.exe"}},
        {"restore", {VK_DOWN, VK_RIGHT, VK_RETURN}, 0, {L"b.exe"}},
        {"escape", {VK_ESCAPE}, 0, {L"b.exe"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Click(Window(), IDC_REPOSITORY_DESELECT);
        Tick({c.row});
        // The thread has to be watching before the right click, because the click does not return
        // while a menu is open.
        MenuAnswer answer(c.keys, std::string("menu ") + c.name);
        RightClickList();
        // The chosen command can arrive after the menu has closed, so messages are pumped until
        // both the menu count and the rows are as expected.
        EXPECT_TRUE(PumpUntil([&] { return answer.MenusSeen() == 1 && Rows() == c.rows; }));
    }
    EXPECT_EQ(ReadBytes(dir / L"a.exe"), "content a");
    EXPECT_FALSE(TestSupport::Exists(dir / L"c.exe"));
}

TEST_F(RepositoryWindow, ResizingStretchesTheListAndFitsTheFileNameColumn) {
    Quarantined(L"a.exe", March2012(1, 8));
    Open();
    const RECT before = ChildRect(Window(), IDC_REPOSITORY_LIST);
    const RECT deleteBefore = ChildRect(Window(), IDC_REPOSITORY_DELETE);
    RECT frame{};
    ::GetWindowRect(Window(), &frame);
    SetWindowSize(Window(), frame.right - frame.left + 200, frame.bottom - frame.top + 100);
    PumpPending();
    const RECT after = ChildRect(Window(), IDC_REPOSITORY_LIST);
    const RECT deleteAfter = ChildRect(Window(), IDC_REPOSITORY_DELETE);
    // The list grows by the full change in window size, while the Delete button moves by it.
    EXPECT_EQ(after.right - before.right, 200);
    EXPECT_EQ(after.bottom - before.bottom, 100);
    EXPECT_EQ(deleteAfter.left - deleteBefore.left, 200);
    EXPECT_EQ(deleteAfter.top - deleteBefore.top, 100);
    RECT client{};
    ::GetClientRect(List(), &client);
    // The first column takes the width the other two leave: in a client area of 600 with columns
    // of 100 and 120 it would be 380.
    EXPECT_EQ(ListView_GetColumnWidth(List(), 0), client.right -
                                                      ListView_GetColumnWidth(List(), 1) -
                                                      ListView_GetColumnWidth(List(), 2));
    Screenshot(Window(), "larger");
}

TEST_F(RepositoryWindow, AGroupThatDoesNotExistIsRefusedAndAnEmptyStoreListsNothing) {
    TavrixLiveFileRepositoryDlg& window = Open();
    EXPECT_EQ(Groups(), std::vector<std::wstring>{L"All records"});
    EXPECT_TRUE(Rows().empty());
    Screenshot(Window(), "empty");

    // Registered while the window is open, so it is not listed until the click on the box rebuilds
    // the list.
    Quarantined(L"a.exe", March2012(1, 8));
    Click(Window(), IDC_REPOSITORY_SHOW_QUARANTINE);
    ASSERT_EQ(Rows(), std::vector<std::wstring>{L"a.exe"});
    AutoAnswer answer;
    // The groups are now 0, all records, and 1, the single day, so 2 is just past the end. The box
    // cannot offer it, hence the direct call. The refusal must leave the rows as they were.
    window.GroupSelected(2);
    ASSERT_EQ(answer.seen().size(), 1u);
    EXPECT_EQ(answer.seen()[0].text, L"Invalid record time selected!");
    EXPECT_EQ(answer.seen()[0].icon, static_cast<UINT>(MB_ICONERROR));
    EXPECT_EQ(Rows(), std::vector<std::wstring>{L"a.exe"});
}

} // namespace

// The folder dialog opens where the first ticked copy came from, or in the user's
// documents once that folder is gone: never in the current folder, the engine's own.
TEST_F(RepositoryWindow, SaveAsOpensAtTheFirstTickedCopysFolderOrInTheDocuments) {
    TestSupport::TempDir first(dir.path(), L"first");
    // Never created, so the copy that came from here has no folder to open.
    const std::wstring gone = dir / L"gone";
    const int a = Quarantined(L"a.exe", March2012(1, 8));
    const int b = Quarantined(L"b.exe", March2012(1, 9));
    const int c = Quarantined(L"c.exe", March2012(1, 10));
    // Registers each entry again under another folder. The identifiers in a, b and c are not used
    // after this loop.
    for (const auto& [id, folder] : {std::pair{a, gone}, {b, first.path()}, {c, dir.path()}}) {
        Quarantine::Entry entry;
        ASSERT_TRUE(AvQuarantineManager::GetStore()->GetEntry(id, entry));
        AvQuarantineManager::GetStore()->Delete(id);
        // The folder's length plus one for the backslash is cut off, leaving the bare name to join
        // to the new folder.
        entry.OriginalPath = folder + L"\\" + entry.OriginalPath.substr(dir.path().size() + 1);
        // Written again so that the new entry has a container whatever the deletion did with the
        // old one.
        TestSupport::WriteBytes(entry.ContainerPath, ContainerBytes(L"?:\\x", Scrambled("x")));
        AvQuarantineManager::GetStore()->RegisterEntry(entry);
    }
    wchar_t documents[MAX_PATH] = {};
    ASSERT_TRUE(SUCCEEDED(::SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, 0, documents)));
    ::SetCurrentDirectoryW(dir.path().c_str());
    // The current folder was just set to dir, so a dialog that fell back on it would show up as a
    // wrong folder. It is changed again after the clicks, because Windows does not remove a folder
    // that is a process's current one.
    Open();
    AutoAnswer answer;
    answer.ScreenshotBoxes("folder");
    answer.AnswerFileDialogs(std::nullopt);

    // Rows 1 and 2 are b and c, so b's folder is expected. The cancelled dialog leaves both
    // ticked, and ticking row 0 then makes a, whose folder is missing, the first.
    Tick({1, 2});
    Click(Window(), IDC_REPOSITORY_SAVE_AS);
    Tick({0});
    Click(Window(), IDC_REPOSITORY_SAVE_AS);
    ::SetCurrentDirectoryW(TestSupport::ModuleDir().c_str());

    const auto seen = answer.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(_wcsicmp(seen[0].folder.c_str(), first.path().c_str()), 0) << Narrow(seen[0].folder);
    EXPECT_EQ(_wcsicmp(seen[1].folder.c_str(), documents), 0) << Narrow(seen[1].folder);
    EXPECT_EQ(Rows().size(), 3u);
}

// Copies on a removable drive carry the drive's icon in front of their name; the texts
// stay as they are.
TEST_F(RepositoryWindow, CopiesOnARemovableDriveAreMarked) {
    const std::wstring stick = QuarantineTest::FolderOf(L'F');
    ::CreateDirectoryW(stick.c_str(), nullptr);
    TestSupport::WriteBytes(stick + L"\\stick.tqr",
                            ContainerBytes(L"?:\\stick.exe", Scrambled("x"), March2012(1, 9)));
    // SetUp has already initialised the manager, so it is released and started again with a drive
    // query that includes the new drive. The container there was never registered by the test; its
    // row appears because Init finds the file.
    AvQuarantineManager::Release();
    AvQuarantineManager::SetDriveTypeQuery(QuarantineTest::TestDrivesOnly);
    AvQuarantineManager::Init();
    Quarantined(L"fixed.exe", March2012(1, 8));
    Open();
    ASSERT_EQ(Rows(), (std::vector<std::wstring>{L"fixed.exe", L"stick.exe"}));
    // The "?" of the path in the container is replaced by the letter of the drive it was found on.
    EXPECT_EQ(Cell(1, 0), L"f:\\stick.exe");
    // The copy on the fixed drive has no image, and the one on the removable drive has the first
    // image of the list.
    const int images[] = {I_IMAGENONE, 0};
    for (int row = 0; row < 2; ++row) {
        LVITEMW item{};
        item.mask = LVIF_IMAGE;
        item.iItem = row;
        ASSERT_TRUE(ListView_GetItem(List(), &item));
        EXPECT_EQ(item.iImage, images[row]) << row;
    }
    EXPECT_NE(ListView_GetImageList(List(), LVSIL_SMALL), nullptr);
    Screenshot(Window(), "removable marked");
}
