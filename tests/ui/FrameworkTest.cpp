// The window framework with real dialogs from the program's templates: the message
// switch and its typed handlers, modal results, exceptions kept inside the dialog
// procedure, calls on the window's thread, draining, texts and message boxes.
#include "App.h"
#include "Controls.h"
#include "Dialog.h"
#include "FileDialog.h"
#include "Marshal.h"
#include "MessageBox.h"
#include "Strings.h"
#include "TestSupport.h"
#include "WindowHandles.h"
#include "WindowTest.h"
#include "resource.h"

#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

using namespace WindowTest;

namespace {

// The deletion window's template with a few handlers that record what they saw.
class RecordingDialog : public CDialog {
public:
    // Only the template is shared with the program's window. The handlers below replace its
    // behaviour with recording.
    RecordingDialog() : CDialog(IDD_DELETE_FILES) {}

    int initCount = 0;
    std::vector<WORD> commands;
    std::vector<UINT_PTR> timers;
    // Client width and height in the order the WM_SIZE messages arrived.
    std::vector<std::pair<int, int>> sizes;
    int sizingCount = 0;
    bool destroyed = false;
    bool throwInTimer = false;
    bool throwInCommand = false;
    int userMessages = 0;

protected:
    BOOL OnInitDialog() override {
        ++initCount;
        return TRUE;
    }
    // True marks the command as handled. OK and Cancel answer false and are not recorded, which
    // leaves them to the default handling.
    bool OnCommand(WORD code, WORD id, HWND) override {
        // Throwing comes before recording, so an empty command list after a click shows that the
        // exception path was taken.
        if (throwInCommand) {
            throw std::runtime_error("command");
        }
        if (code == BN_CLICKED && id != IDOK && id != IDCANCEL) {
            commands.push_back(id);
            return true;
        }
        return false;
    }
    void OnTimer(UINT_PTR id) override {
        // The id is stored before the throw, which lets a test see that the handler ran even when
        // it ended in an exception.
        timers.push_back(id);
        if (throwInTimer) {
            throw std::runtime_error("timer");
        }
    }
    void OnSize(UINT, int width, int height) override { sizes.emplace_back(width, height); }
    void OnSizing(UINT, RECT& rect) override {
        ++sizingCount;
        rect.right = rect.left + 900; // the handler may change the proposal
    }
    void OnDestroy() override { destroyed = true; }
    // Handles one private message and hands all others to CDialog. Without that last call the base
    // class would no longer see them.
    bool OnMessage(UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result) override {
        if (message == WM_USER + 123) {
            ++userMessages;
            // A value that differs from 0 and 1, so it can't be mistaken for a plain handled or
            // unhandled answer.
            result = 77;
            return true;
        }
        return CDialog::OnMessage(message, wparam, lparam, result);
    }
};

TEST(Framework, TypedHandlersSeeTheirMessages) {
    RecordingDialog dialog;
    ASSERT_TRUE(dialog.Create());
    HWND window = dialog.GetSafeHwnd();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(dialog.initCount, 1);
    ::ShowWindow(window, SW_SHOW);

    Click(window, IDC_DELETE_SELECT_ALL);
    Click(window, IDC_DELETE_DESELECT);
    // Comparing the whole vector checks the order and also that no other command was recorded.
    EXPECT_EQ(dialog.commands, (std::vector<WORD>{IDC_DELETE_SELECT_ALL, IDC_DELETE_DESELECT}));

    ::SetTimer(window, 42, 1, nullptr);
    // WM_TIMER is only produced when no other messages wait, so the test pumps until the first
    // tick has arrived.
    EXPECT_TRUE(PumpUntil([&] { return !dialog.timers.empty(); }));
    ::KillTimer(window, 42);
    EXPECT_EQ(dialog.timers.front(), 42u);

    SetWindowSize(window, 800, 600);
    ASSERT_FALSE(dialog.sizes.empty());
    RECT client{};
    ::GetClientRect(window, &client);
    // WM_SIZE reports the client area, not the outer 800 by 600, so the expected pair is read from
    // the window.
    EXPECT_EQ(dialog.sizes.back(),
              std::make_pair(static_cast<int>(client.right), static_cast<int>(client.bottom)));

    RECT proposal{10, 10, 300, 300};
    // TRUE tells the system that the handler processed the proposal and that the rectangle may
    // have changed.
    EXPECT_EQ(::SendMessageW(window, WM_SIZING, WMSZ_RIGHT, reinterpret_cast<LPARAM>(&proposal)),
              TRUE);
    // OnSizing sets right to left + 900, here 10 + 900, so the change came back through the
    // message's pointer.
    EXPECT_EQ(proposal.right, 910);

    // A private message gets its result through the dialog procedure.
    EXPECT_EQ(::SendMessageW(window, WM_USER + 123, 0, 0), 77);
    Screenshot(window);

    // The icon of a minimised window is drawn only while it is minimised.
    HICON icon = ::LoadIconW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME));
    ASSERT_NE(icon, nullptr);
    dialog.SetIcon(icon, true);
    // Asking the window itself shows that the icon was set as the big one and not just remembered
    // by the wrapper.
    EXPECT_EQ(reinterpret_cast<HICON>(::SendMessageW(window, WM_GETICON, ICON_BIG, 0)), icon);
    EXPECT_FALSE(dialog.PaintMinimizedIcon(icon));
    ::ShowWindow(window, SW_MINIMIZE);
    EXPECT_TRUE(dialog.PaintMinimizedIcon(icon));
    ::ShowWindow(window, SW_RESTORE);

    // The flag shows that OnDestroy ran during the call, and the cleared handle that the object no
    // longer refers to the dead window.
    EXPECT_TRUE(dialog.DestroyWindow());
    EXPECT_TRUE(dialog.destroyed);
    EXPECT_EQ(dialog.GetSafeHwnd(), nullptr);
}

// An exception must not unwind through the system code that calls a dialog procedure. One arrives
// by posted timer message and one by a button click, and the window has to outlive both.
TEST(Framework, AnExceptionNeverLeavesTheDialogProcedure) {
    RecordingDialog dialog;
    ASSERT_TRUE(dialog.Create());
    HWND window = dialog.GetSafeHwnd();
    dialog.throwInTimer = true;
    dialog.throwInCommand = true;
    ::SetTimer(window, 7, 1, nullptr);
    // The recorded id proves that the throwing handler was entered. Without it a timer that never
    // fired would pass unnoticed.
    EXPECT_TRUE(PumpUntil([&] { return !dialog.timers.empty(); }));
    ::KillTimer(window, 7);
    Click(window, IDC_DELETE_SELECT_ALL);
    EXPECT_TRUE(::IsWindow(window));
    // The handler threw before it could store the id, so nothing may be recorded.
    EXPECT_TRUE(dialog.commands.empty());
    dialog.DestroyWindow();
}

class ThrowingInit : public CDialog {
public:
    ThrowingInit() : CDialog(IDD_ABOUTBOX) {}

protected:
    BOOL OnInitDialog() override { throw std::runtime_error("init"); }
};

// Ends itself with a result chosen by the test, from a posted call inside its loop.
class EndingDialog : public CDialog {
public:
    explicit EndingDialog(UINT id, INT_PTR result) : CDialog(id), result_(result) {}
    bool sawInit = false;

protected:
    BOOL OnInitDialog() override {
        sawInit = true;
        // The lambda captures this, which holds because the tests keep the dialog object alive
        // until its modal loop has ended.
        Ui::PostToWindow(GetSafeHwnd(), [this] { EndDialog(result_); });
        return TRUE;
    }

private:
    INT_PTR result_;
};

TEST(Framework, DoModalAnswersTheEndDialogResult) {
    // The third value belongs to neither button and shows that a result passes through unchanged,
    // whatever the number.
    for (INT_PTR result : {static_cast<INT_PTR>(IDOK), static_cast<INT_PTR>(IDCANCEL),
                           static_cast<INT_PTR>(12345)}) {
        EndingDialog dialog(IDD_SELECT_FOLDER, result);
        EXPECT_EQ(dialog.DoModal(), result);
        EXPECT_TRUE(dialog.sawInit);
        EXPECT_EQ(dialog.GetResult(), result);
    }
    ThrowingInit throwing;
    // A failure while initialising must come back as -1 and not leave the test waiting in a modal
    // loop.
    EXPECT_EQ(throwing.DoModal(), -1);
    CDialog missing(4242);
    // The same answer is expected when the dialog can't be created from its template id.
    EXPECT_EQ(missing.DoModal(), -1);
}

// The OK button and the close box end a dialog the default way.
TEST(Framework, OkAndCloseBoxEndTheDialog) {
    struct Case {
        UINT message;
        // For WM_COMMAND the low word holds the control's id and the high word the notification
        // code, which is how MAKEWPARAM packs them below.
        WPARAM wparam;
        INT_PTR result;
    };
    const Case cases[] = {{WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), IDOK},
                          {WM_CLOSE, 0, IDCANCEL},
                          {WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), IDCANCEL}};
    for (const auto& c : cases) {
        // The class is local to the loop and adds only the trigger. Ending the dialog is left to
        // CDialog, which is the behaviour under test.
        class Closing : public CDialog {
        public:
            explicit Closing(const Case& test) : CDialog(IDD_ABOUTBOX), case_(test) {}

        protected:
            BOOL OnInitDialog() override {
                // The lambda gets its own copies of the case and the handle, so it doesn't touch
                // the dialog object while that is being closed.
                const Case test = case_;
                HWND window = GetSafeHwnd();
                // Posting delays the message until the dialog has finished initialising and its
                // modal loop is running.
                Ui::PostToWindow(window, [window, test] {
                    ::SendMessageW(window, test.message, test.wparam, 0);
                });
                return TRUE;
            }

        private:
            Case case_;
        } dialog(c);
        EXPECT_EQ(dialog.DoModal(), c.result) << c.message;
    }
}

TEST(Framework, CallsRunOnTheWindowThreadAndThrowingCallsAnswerFalse) {
    RecordingDialog dialog;
    ASSERT_TRUE(dialog.Create());
    HWND window = dialog.GetSafeHwnd();
    const DWORD uiThread = ::GetCurrentThreadId();

    std::atomic<DWORD> ranOn{0};
    // The two answers start with the opposite of what is expected, so a call that never stored its
    // result would fail the test. They are atomic because the worker writes them while this thread
    // pumps.
    std::atomic<bool> sentOk{false};
    std::atomic<bool> throwingAnswer{true};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        // The call blocks until the lambda has run, so capturing the worker's surroundings by
        // reference is enough.
        sentOk = Ui::SendToWindow(window, [&] {
            ranOn = ::GetCurrentThreadId();
            ::SetWindowTextW(::GetDlgItem(window, IDC_DELETE_EXPLANATION), L"from the worker");
        });
        // The exception must stay on the window's thread and reach the worker only as the answer
        // false.
        throwingAnswer = Ui::SendToWindow(window, [] { throw std::runtime_error("x"); });
        // Set last, so once it is seen both answers are stored and the worker needs no more
        // pumping.
        done = true;
    });
    // The worker waits inside SendMessage until this thread handles the call.
    EXPECT_TRUE(PumpUntil([&] { return done.load(); }));
    // Joining before the pump would deadlock: the worker would wait for this thread to handle its
    // message while this thread waited for the worker.
    worker.join();
    EXPECT_TRUE(sentOk);
    EXPECT_FALSE(throwingAnswer);
    EXPECT_EQ(ranOn.load(), uiThread);
    EXPECT_EQ(ItemText(window, IDC_DELETE_EXPLANATION), L"from the worker");

    // A posted call runs later, on the next pump; one queued on a window that goes
    // away is dropped.
    int posted = 0;
    EXPECT_TRUE(Ui::PostToWindow(window, [&] { ++posted; }));
    // No message has been pumped since the post, so the call must still be waiting.
    EXPECT_EQ(posted, 0);
    EXPECT_TRUE(PumpUntil([&] { return posted == 1; }));
    EXPECT_TRUE(Ui::PostToWindow(window, [&] { ++posted; }));
    // The second call is queued but not yet run when the window goes, so the counter has to stay
    // at 1 after the pump.
    dialog.DestroyWindow();
    PumpPending();
    EXPECT_EQ(posted, 1);
    // With the window gone, both ways of calling must report failure and leave the lambda unrun.
    EXPECT_FALSE(Ui::SendToWindow(window, [&] { ++posted; }));
    EXPECT_FALSE(Ui::PostToWindow(window, [&] { ++posted; }));
}

TEST(Framework, DrainMessagesDispatchesWhatWaitsAndKeepsAQuit) {
    RecordingDialog dialog;
    ASSERT_TRUE(dialog.Create());
    HWND window = dialog.GetSafeHwnd();
    for (int i = 0; i < 3; ++i) {
        ::PostMessageW(window, WM_USER + 123, 0, 0);
    }
    Ui::DrainMessages();
    EXPECT_EQ(dialog.userMessages, 3);

    ::PostQuitMessage(5);
    ::PostMessageW(window, WM_USER + 123, 0, 0);
    // The quit is already pending when the fourth message is posted. Draining must dispatch that
    // message and still leave the quit for the outer loop, or the program would never end.
    Ui::DrainMessages();
    MSG message;
    ASSERT_TRUE(::PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    // The exit code must survive too: 5 was given to PostQuitMessage.
    EXPECT_EQ(message.wParam, 5u);
    Ui::DrainMessages();
    // Three messages from the first drain and one from the second. The last drain, after the quit
    // was removed, finds nothing to dispatch.
    EXPECT_EQ(dialog.userMessages, 4);
    dialog.DestroyWindow();
}

TEST(Framework, FormatFillsTheConversionsOfTheWindows) {
    struct Case {
        // Both texts are owned strings, so results of temporary Format calls stay valid until they
        // are compared.
        std::wstring expected;
        std::wstring actual;
    };
    // The width cases count the sign: -12 with %05i becomes -0012, five characters. %4s pads on
    // the left and %-4s on the right. Text given without arguments stays as it is, so its %s and
    // lone percent sign remain, while %% turns into a single percent sign when there are
    // arguments.
    const Case cases[] = {
        {L"Antivirus core: 1.2.3.4", Ui::Format(L"Antivirus core: %s", L"1.2.3.4")},
        {L"1.2.3.4", Ui::Format(L"%i.%i.%i.%i", 1, 2, 3, 4)},
        {L"42%", Ui::Format(L"%i%%", 42)},
        {L"Checked:           -7", Ui::Format(L"Checked:           %i", -7)},
        {L"C: [SYSTEM]", Ui::Format(L"%c: [%s]", L'C', std::wstring(L"SYSTEM"))},
        {L"\\StringFileInfo\\040904B0\\",
         Ui::Format(L"\\StringFileInfo\\%04X%04X\\", 0x0409, 0x04B0)},
        {L"[  ab][ab  ][007][-0012][ff]",
         Ui::Format(L"[%4s][%-4s][%03d][%05i][%x]", L"ab", L"ab", 7, -12, 255)},
        {L"missing %s and 100% sure", Ui::Format(L"missing %s and 100% sure")},
        {L"4294967295 files", Ui::Format(L"%u files", std::uint64_t{0xFFFFFFFFu})},
        {L"Virus base: 12345 records",
         Ui::Format(Ui::LoadText(IDS_VIRUS_BASE), Ui::FormatText(IDS_RECORDS, 12345))},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.actual, c.expected);
    }
}

TEST(Framework, MessageBoxesCarryTheProgramTitle) {
    RecordingDialog dialog;
    ASSERT_TRUE(dialog.Create());
    ::ShowWindow(dialog.GetSafeHwnd(), SW_SHOW);
    // ShowMessage doesn't return until its box is closed, so the answering helper has to be in
    // place before the first call.
    AutoAnswer answer;
    answer.ScreenshotBoxes("box");
    answer.PressOnMessageBoxes(IDNO);
    EXPECT_EQ(Ui::ShowMessage(dialog.GetSafeHwnd(), Ui::LoadText(IDS_PROGRESS_ABORT_QUESTION),
                              MB_YESNO | MB_ICONQUESTION),
              IDNO);
    // The second box has only an OK button, so the earlier choice of No could not close it.
    answer.PressOnMessageBoxes(IDOK);
    EXPECT_EQ(Ui::ShowMessage(dialog.GetSafeHwnd(), Ui::LoadText(IDS_ENGINE_LOAD_ERROR),
                              MB_OK | MB_ICONERROR),
              IDOK);
    const auto seen = answer.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].caption, L"Tavrix! Scanner");
    EXPECT_EQ(seen[0].text, L"Do you want to abort an active process of scanning system?");
    EXPECT_EQ(seen[0].icon, static_cast<UINT>(MB_ICONQUESTION));
    // The list holds the buttons in order, so an additional one such as Cancel would fail as well.
    EXPECT_EQ(seen[0].buttons, (std::vector<int>{IDYES, IDNO}));
    // The owner is what keeps the box in front of the dialog and disables the dialog meanwhile.
    EXPECT_EQ(seen[0].owner, dialog.GetSafeHwnd());
    EXPECT_EQ(seen[1].text, L"Error loading antivirus engine!");
    EXPECT_EQ(seen[1].icon, static_cast<UINT>(MB_ICONERROR));
    dialog.DestroyWindow();
}

TEST(Framework, SaveDialogAnswersThePathOrNothing) {
    RecordingDialog dialog;
    ASSERT_TRUE(dialog.Create());
    ::ShowWindow(dialog.GetSafeHwnd(), SW_SHOW);
    TestSupport::TempDir folder(L"D:\\", L"save");
    AutoAnswer answer;
    answer.ScreenshotBoxes("dialog");
    // Show is modal too, so the answer is prepared first. The path differs from the suggested
    // initial.txt, which shows that the result comes from the dialog and not from the suggestion.
    answer.AnswerFileDialogs(folder / L"chosen.txt");
    CFileSaveDialog save(dialog.GetSafeHwnd());
    save.AddFilter(L"All files", L"*.*");
    save.SetInitialFolder(folder.path());
    const auto chosen = save.Show(L"initial.txt");
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(*chosen, folder / L"chosen.txt");

    answer.AnswerFileDialogs(std::nullopt);
    // No path is chosen this time, and the same object must answer empty and not repeat the
    // earlier path.
    EXPECT_FALSE(save.Show(L"initial.txt").has_value());
    const auto seen = answer.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0].fileDialog);
    dialog.DestroyWindow();
}

TEST(Framework, ApplicationRunsTheMainWindowModallyAndReturnsFalse) {
    int made = 0;
    // The application gets its main window from this factory, which lets the test supply a dialog
    // that closes itself and count how often one is requested.
    CTavrixLiveScannerApp app([&]() -> std::unique_ptr<CDialog> {
        ++made;
        // A dialog that waited for a user would keep InitInstance from returning, so one that
        // posts its own ending is used.
        return std::make_unique<EndingDialog>(IDD_TAVRIXLIVESCANNER_DIALOG, IDOK);
    });
    EXPECT_FALSE(app.InitInstance());
    EXPECT_EQ(made, 1);
    EXPECT_EQ(app.GetMainWindowResult(), IDOK);
    // Once the modal run is over, the application must not keep a pointer to the finished window.
    EXPECT_EQ(app.GetMainWnd(), nullptr);
    EXPECT_EQ(app.GetRegistryKey(), L"Software\\Local AppWizard-Generated Applications\\ui_tests");
    // Every class of the common controls is registered.
    WNDCLASSEXW info{};
    // GetClassInfoExW needs the structure's size filled in before the call.
    info.cbSize = sizeof(info);
    for (const wchar_t* name :
         {WC_LISTVIEWW, WC_TREEVIEWW, PROGRESS_CLASSW, WC_COMBOBOXEXW, TOOLTIPS_CLASSW}) {
        EXPECT_TRUE(::GetClassInfoExW(::GetModuleHandleW(L"comctl32.dll"), name, &info)) << name;
    }
}

TEST(Framework, ControlWrappersReadBackWhatTheySet) {
    CDialog dialog(IDD_FILE_REPOSITORY);
    ASSERT_TRUE(dialog.Create());
    HWND window = dialog.GetSafeHwnd();
    ::ShowWindow(window, SW_SHOW);

    CListCtrl list;
    ASSERT_TRUE(list.Attach(window, IDC_REPOSITORY_LIST));
    list.AddExtendedStyle(LVS_EX_GRIDLINES | LVS_EX_CHECKBOXES);
    // Gridlines are bit 1 and check boxes bit 4, together 5. The mask ignores other styles the
    // list may have.
    EXPECT_EQ(list.GetExtendedStyle() & 5u, 5u);
    // The answer is the index of the new column, or -1 on failure, so each insertion also checks
    // its position.
    EXPECT_EQ(list.InsertColumn(0, L"File name", LVCFMT_LEFT, 300), 0);
    EXPECT_EQ(list.InsertColumn(1, L"Virus name", LVCFMT_CENTER, 120), 1);
    EXPECT_EQ(list.GetColumnWidth(1), 120);
    EXPECT_EQ(list.InsertItem(0, L"D:\\a.exe"), 0);
    EXPECT_EQ(list.InsertItem(1, L"D:\\b.exe"), 1);
    EXPECT_TRUE(list.SetItemText(1, 1, L"EICAR-Test-File"));
    EXPECT_EQ(list.GetItemText(1, 1), L"EICAR-Test-File");
    EXPECT_FALSE(list.GetCheck(0));
    EXPECT_TRUE(list.SetCheck(1, true));
    EXPECT_TRUE(list.GetCheck(1));
    // Row 0 is read again after row 1 was checked, to show that the change touched a single row.
    EXPECT_FALSE(list.GetCheck(0));

    CComboBox combo;
    ASSERT_TRUE(combo.Attach(window, IDC_REPOSITORY_GROUPS));
    combo.AddString(L"All records");
    combo.AddString(L"01.03.2012");
    // Index 1 is the date only if the box keeps insertion order. Sorted, the digits would come
    // before "All records".
    combo.SetCurSel(1);
    EXPECT_EQ(combo.GetCount(), 2);
    EXPECT_EQ(combo.GetCurSel(), 1);
    EXPECT_EQ(combo.GetLBText(1), L"01.03.2012");

    CButton box;
    ASSERT_TRUE(box.Attach(window, IDC_REPOSITORY_SHOW_QUARANTINE));
    // Clicks through the control itself, so the check mark comes from the button's own behaviour
    // and not from a stored flag.
    box.Click();
    EXPECT_EQ(box.GetCheck(), BST_CHECKED);
    Screenshot(window);
    list.DeleteItem(0);
    EXPECT_EQ(list.GetItemCount(), 1);
    // Removing row 0 moves the following rows up, so the former row 1 now answers at index 0.
    EXPECT_EQ(list.GetItemText(0, 0), L"D:\\b.exe");
    dialog.DestroyWindow();

    CDialog select(IDD_SELECT_FOLDER);
    ASSERT_TRUE(select.Create());
    CTreeCtrl tree;
    ASSERT_TRUE(tree.Attach(select.GetSafeHwnd(), IDC_SELECT_TREE));
    HTREEITEM drive = tree.InsertItem({L"D: [DATA]", TVI_ROOT, TVI_LAST, 5, 5, true});
    // The drive's handle is this item's parent, so the drive has to be inserted first.
    HTREEITEM folder = tree.InsertItem({L"Windows", drive, TVI_LAST, 1, 0, false});
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(tree.GetRootItem(), drive);
    EXPECT_EQ(tree.GetChildItem(drive), folder);
    EXPECT_EQ(tree.GetParentItem(folder), drive);
    EXPECT_EQ(tree.GetItemText(drive), L"D: [DATA]");
    // State images are numbered from 1, as 0 means none, so 2 selects the second image.
    EXPECT_TRUE(tree.SetStateImage(folder, 2));
    EXPECT_EQ(tree.GetStateImage(folder), 2);
    // Bold and the state image share the item's state word, so the wrapper has to change one
    // without disturbing the rest.
    EXPECT_TRUE(tree.SetBold(drive, true));
    EXPECT_TRUE(tree.IsBold(drive));
    select.DestroyWindow();

    CDialog progress(IDD_SCAN_PROGRESS);
    ASSERT_TRUE(progress.Create());
    CProgressCtrl bar;
    ASSERT_TRUE(bar.Attach(progress.GetSafeHwnd(), IDC_PROGRESS_BAR));
    // The range comes first because a progress bar limits its position to the current range.
    bar.SetRange32(0, 100);
    bar.SetPos(42);
    EXPECT_EQ(bar.GetPos(), 42);
    progress.DestroyWindow();
}

TEST(Framework, HandleOwnersReleaseMenusImageListsAndDrops) {
    Tavrix::unique_hmenu menu(
        ::LoadMenuW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_REPOSITORY_MENU)));
    ASSERT_TRUE(menu);
    // The raw handle is copied because the owner no longer holds it after reset, and the check
    // below needs it.
    HMENU raw = menu.get();
    menu.reset();
    EXPECT_FALSE(::IsMenu(raw));

    Tavrix::unique_himagelist list(::ImageList_Create(16, 16, ILC_COLOR8 | ILC_MASK, 7, 0));
    EXPECT_TRUE(list);
    // The 7 passed at creation only reserves room. A new list holds no images until some are
    // added.
    EXPECT_EQ(::ImageList_GetImageCount(list.get()), 0);

    // A drop as the shell hands it over: its names, then DragFinish frees it.
    Tavrix::unique_hdrop drop(MakeDrop({L"D:\\folder", L"D:\\a.exe", L"D:\\b.txt"}));
    ASSERT_TRUE(drop);
    // The index 0xFFFFFFFF asks for the number of names and not for one of them.
    EXPECT_EQ(::DragQueryFileW(drop.get(), 0xFFFFFFFF, nullptr, 0), 3u);
    wchar_t name[4096] = {};
    // Names are counted from 0, so 1 is the second. The result leaves out the terminating null:
    // D:\\a.exe has 8 characters.
    EXPECT_EQ(::DragQueryFileW(drop.get(), 1, name, 4096), 8u);
    EXPECT_STREQ(name, L"D:\\a.exe");
    // A drop handle is a global memory handle, so the memory functions can be asked about it after
    // the owner lets go.
    HGLOBAL memory = drop.get();
    drop.reset();
    // GlobalSize answers 0 for a handle that is no longer valid, which shows that reset released
    // the memory.
    EXPECT_EQ(::GlobalSize(memory), 0u);
}

} // namespace
