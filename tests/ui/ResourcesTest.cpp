// The program's resources as the windows load them: every dialog template, every
// text of the string table, the menu, the pictures and the version block.
#include "Controls.h"
#include "Strings.h"
#include "WindowTest.h"
#include "resource.h"

#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <string>

namespace {

// Checks the resources built into the running test executable against tables of expected values.
// Strings go through Ui::LoadText, while dialogs, menus, icons and bitmaps are loaded straight
// from the module that GetModuleHandleW(nullptr) names, so the program's resources must be linked
// into the test itself. The dialog tests create a window with Accept as its procedure, compare it
// with the table, and destroy it before the next case. No code of the real windows runs there, so
// what is measured is the template alone.
[[maybe_unused]] auto* const g_environment =
    ::testing::AddGlobalTestEnvironment(new WindowTest::Environment);

// One expected string. The text is compared in raw form, with its %s and %i placeholders unfilled
// and its runs of spaces intact.
struct TextCase {
    UINT id;
    const wchar_t* text;
};

// Every text of the table, exactly. 138 is not used.
const TextCase kTexts[] = {
    {101, L"&About Tavrix! Scanner..."},
    {102, L"Program version: %s"},
    {103, L"Virus base: %s"},
    {104, L"System scan"},
    {105, L"Quick scan"},
    {106, L"Scan system areas and potentially dangerous files"},
    {107, L"Full scan"},
    {108, L"Scan all files on all logical drives computer"},
    {109, L"Custom scan"},
    {110, L"Scan objects, which are indicated by the user"},
    {111, L"Restore point"},
    {112, L"Recover files that were not treated"},
    {113, L"Statistics"},
    {114, L"Exhausted time:    %s"},
    {115, L"Checked:           %i"},
    {116, L"Found:      %i threats"},
    {117, L"Cured:    %i threats"},
    {118, L"Scan progress"},
    {119, L"Scanning finished"},
    {120, L"Execute the action"},
    {121, L"Pause"},
    {122, L"Continue"},
    {123, L"Abort"},
    {124, L"Close"},
    {125, L"File name"},
    {126, L"Virus name"},
    {127, L"Action"},
    {128, L"Skipped"},
    {129, L"Cured"},
    {130, L"Deleted"},
    {131, L"Statistics"},
    {132, L"The following infected files were not treated. Some types of malware do not "
          L"support treatment only and are subject to removal."},
    {133, L"File name"},
    {134, L"Virus name"},
    {135, L"Select all"},
    {136, L"Deselect"},
    {137, L"Delete selected"},
    {138, L""},
    {139, L"In the repository file are the files in their original condition. They were moved "
          L"here before they have been conducted on them some action. If you treat / remove a "
          L"file system or program started working correctly, you can always restore any file. "
          L"\\ nPlease careful! Reparative file will again contain the virus, which found the "
          L"scanner."},
    {140, L"File name"},
    {141, L"Virus name"},
    {142, L"Date"},
    {143, L"File list:"},
    {144, L"All records"},
    {145, L"Select all"},
    {146, L"Deselect"},
    {147, L"Restore"},
    {148, L"All file types"},
    {149, L"Potentially dangerous"},
    {150, L"File types: "},
    {151, L"Start scanning"},
    {152, L"Show quarantine"},
    {153, L"%i records"},
    {154, L"Error loading antivirus engine!"},
    {155, L"Deleted:      %i files"},
    {156, L"Information"},
    {157, L"https://www.tavrix.example/"},
    {158, L"Scan aborted..."},
    {159, L"Do you want to abort an active process of scanning system?"},
    {160, L"Save as..."},
    {161, L"Delete"},
    {162, L"File actions:"},
    {163, L"Tavrix! Scanner Version %s"},
    {164, L"Antivirus core: %s"},
    {165, L"Tavrix! Scanner"},
    {166, L"Scanning rating: %i files/sec"},
    {167, L"Unable to start scanning: AvEngine initialization failed!"},
    {168, L"Unable to open hyperlink:\n\n"},
    {169, L"Not scanned: %i files"},
    {170, L"Invalid record time selected!"},
    {171, L"No copy of %i of the selected files could be kept in the file repository. "
          L"Deleted, they cannot be restored.\n\nDelete them all the same?"},
    {172, L"Warning: no signature was loaded."},
};

// A mismatch does not stop the loop, so one run reports every wrong string, each with its number.
TEST(Resources, EveryStringHasItsExactText) {
    for (const auto& c : kTexts) {
        EXPECT_EQ(Ui::LoadText(c.id), c.text) << "string " << c.id;
    }
}

// A dialog procedure that only accepts the template.
INT_PTR CALLBACK Accept(HWND, UINT message, WPARAM, LPARAM) {
    // TRUE for WM_INITDIALOG lets the dialog manager set the default focus. FALSE for the rest
    // leaves each message to its default handling, so no text, size or style is changed after the
    // template is applied.
    return message == WM_INITDIALOG ? TRUE : FALSE;
}

// What a template must have at least. Further styles and controls are allowed, with one exception:
// WS_THICKFRAME must be absent when it is not listed in styles.
struct TemplateCase {
    UINT id;
    const wchar_t* caption;
    int width; // dialog units
    int height;
    DWORD styles;   // that must be set
    DWORD exStyles; // that must be set
    // The list only refers to an array that lives as long as the table of cases, so a copy of a
    // case must not outlive that table.
    std::initializer_list<int> controls;
};

TEST(Resources, EveryDialogTemplateLoadsWithItsControls) {
    // WS_CAPTION is left out here and added by each case. The WS_THICKFRAME bit also decides
    // whether the case expects a sizing border at all.
    const DWORD kResizable = WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
    const TemplateCase cases[] = {
        {IDD_ABOUTBOX,
         L"About Tavrix! Scanner",
         235,
         55,
         WS_CAPTION | WS_SYSMENU,
         0,
         {IDC_ABOUT_VERSION, IDC_ABOUT_LINK, IDOK}},
        {IDD_TAVRIXLIVESCANNER_DIALOG,
         L"Tavrix! Scanner",
         232,
         251,
         WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
         WS_EX_ACCEPTFILES | WS_EX_APPWINDOW,
         {1000, 1001, 1002, 1003, 1004, 1005, 1006, 1036, 1042, 1043}},
        {IDD_SCAN_PROGRESS,
         L"Tavrix! Scanner",
         476,
         270,
         WS_CAPTION | kResizable,
         WS_EX_APPWINDOW,
         {1007, 1008, 1009, 1010, 1012, 1017, 1018, 1019, 1020, 1021, 1022, 1023, 1029, 1039,
          1045}},
        {IDD_DELETE_FILES,
         L"Tavrix! Scanner - Deleting files.",
         428,
         222,
         WS_CAPTION | kResizable,
         WS_EX_APPWINDOW,
         {1019, 1020, 1021, 1022, 1037, 1038}},
        {IDD_FILE_REPOSITORY,
         L"Tavrix! Scanner - Recovery point",
         436,
         280,
         WS_CAPTION | kResizable,
         0,
         {1013, 1014, 1021, 1022, 1023, 1024, 1025, 1026, 1027, 1040, 1044, 1046}},
        {IDD_SELECT_FOLDER,
         L"Tavrix! Scanner",
         182,
         231,
         WS_CAPTION | WS_SYSMENU,
         0,
         {1030, 1032, 1041, IDOK}},
    };
    for (const auto& c : cases) {
        // The dialog is modeless and has no owner, so the call returns at once and the test can
        // inspect the window, then end it with DestroyWindow.
        HWND dialog = ::CreateDialogParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(c.id),
                                           nullptr, Accept, 0);
        // Everything below needs the handle, so a template that fails to load ends the test and
        // the later templates are not tried.
        ASSERT_NE(dialog, nullptr) << "template " << c.id;
        EXPECT_EQ(WindowTest::Text(dialog), c.caption) << c.id;
        // MapDialogRect converts in place, using the font of this very dialog, so the dialog must
        // exist first. With base units of 6 by 13 pixels, for example, 232 by 251 units become 232
        // * 6 / 4 = 348 by 251 * 13 / 8 = 408 pixels, rounded. Left and top are 0, so right and
        // bottom are the size.
        RECT units{0, 0, c.width, c.height};
        ::MapDialogRect(dialog, &units);
        // A template gives the size without caption and borders, hence the client area and not the
        // window rectangle. Its left and top are 0, so right and bottom can be compared directly.
        RECT client{};
        ::GetClientRect(dialog, &client);
        EXPECT_EQ(client.right, units.right) << c.id;
        EXPECT_EQ(client.bottom, units.bottom) << c.id;
        const auto style = static_cast<DWORD>(::GetWindowLongPtrW(dialog, GWL_STYLE));
        const auto exStyle = static_cast<DWORD>(::GetWindowLongPtrW(dialog, GWL_EXSTYLE));
        // Comparing with the whole mask matters for styles of more than one bit. WS_CAPTION is
        // WS_BORDER together with WS_DLGFRAME, and a test for non-zero would pass with just one of
        // them.
        EXPECT_EQ(style & c.styles, c.styles) << c.id;
        EXPECT_EQ(exStyle & c.exStyles, c.exStyles) << c.id;
        // This check works both ways: a case without kResizable fails if its template has a sizing
        // border.
        EXPECT_EQ((style & WS_THICKFRAME) != 0, (c.styles & WS_THICKFRAME) != 0) << c.id;
        for (int control : c.controls) {
            EXPECT_NE(::GetDlgItem(dialog, control), nullptr) << c.id << " control " << control;
        }
        WindowTest::ShowOnTop(dialog);
        // The template number goes into the picture's name because all the cases run within one
        // test.
        WindowTest::Screenshot(dialog, "template-" + std::to_string(c.id));
        ::DestroyWindow(dialog);
    }
}

// Rectangles in dialog units of a few controls of every kind of window, as the
// templates give them.
TEST(Resources, ControlRectanglesAreThoseOfTheTemplates) {
    struct Case {
        UINT dialog;
        int id;
        RECT units; // x, y, width, height
    };
    const Case cases[] = {
        {IDD_TAVRIXLIVESCANNER_DIALOG, 1003, {8, 6, 35, 31}},
        {IDD_TAVRIXLIVESCANNER_DIALOG, 1000, {8, 54, 217, 45}},
        {IDD_TAVRIXLIVESCANNER_DIALOG, 1004, {8, 214, 217, 27}},
        {IDD_SCAN_PROGRESS, 1009, {5, 60, 465, 190}},
        {IDD_SCAN_PROGRESS, 1008, {420, 254, 50, 14}},
        {IDD_DELETE_FILES, 1019, {315, 205, 105, 14}},
        {IDD_FILE_REPOSITORY, 1023, {4, 65, 426, 185}},
        {IDD_FILE_REPOSITORY, 1046, {230, 255, 47, 19}},
        {IDD_SELECT_FOLDER, 1030, {3, 2, 175, 195}},
        {IDD_ABOUTBOX, 1048, {39, 33, 108, 8}},
    };
    for (const auto& c : cases) {
        HWND dialog = ::CreateDialogParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(c.dialog),
                                           nullptr, Accept, 0);
        ASSERT_NE(dialog, nullptr);
        // Position and size are converted each on its own, as the dialog manager does.
        RECT position{c.units.left, c.units.top, 0, 0};
        RECT size{0, 0, c.units.right, c.units.bottom};
        ::MapDialogRect(dialog, &position);
        ::MapDialogRect(dialog, &size);
        // Adding two rounded values can differ from converting the right edge once. With 6 pixels
        // as the horizontal base unit, x = 5 gives 8 and width 465 gives 698, together 706, while
        // the edge at 470 units would give 705.
        const RECT expected{position.left, position.top, position.left + size.right,
                            position.top + size.bottom};
        const RECT actual = WindowTest::ChildRect(dialog, c.id);
        EXPECT_EQ(actual.left, expected.left) << c.dialog << "/" << c.id;
        EXPECT_EQ(actual.top, expected.top) << c.dialog << "/" << c.id;
        EXPECT_EQ(actual.right, expected.right) << c.dialog << "/" << c.id;
        EXPECT_EQ(actual.bottom, expected.bottom) << c.dialog << "/" << c.id;
        ::DestroyWindow(dialog);
    }
}

// The seven tree pictures in the order the selection window's image list takes them,
// on the selection window's tree, with check boxes.
TEST(Resources, TreePicturesShowOnTheSelectionWindow) {
    HWND dialog = ::CreateDialogParamW(::GetModuleHandleW(nullptr),
                                       MAKEINTRESOURCEW(IDD_SELECT_FOLDER), nullptr, Accept, 0);
    ASSERT_NE(dialog, nullptr);
    HWND tree = ::GetDlgItem(dialog, IDC_SELECT_TREE);
    // Room for exactly the seven icons added below, so the growth step can be 0. The mask keeps
    // the transparent parts of the icons.
    HIMAGELIST list = ::ImageList_Create(16, 16, ILC_COLOR8 | ILC_MASK, 7, 0);
    // The position in this list becomes the image index used by the entries below: 141 is image 0,
    // 142 is 1, 137 is 2, 140 is 3, 139 is 4, 138 is 5 and 145 is 6. Changing the order changes
    // the picture of every entry.
    for (int id : {141, 142, 137, 140, 139, 138, 145}) {
        HICON icon = static_cast<HICON>(
            ::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), IMAGE_ICON, 16, 16, 0));
        ASSERT_NE(icon, nullptr) << id;
        // The image list keeps its own copy of the picture, which is why the icon can be destroyed
        // right afterwards. A failure returns -1.
        EXPECT_GE(::ImageList_AddIcon(list, icon), 0) << id;
        ::DestroyIcon(icon);
    }
    EXPECT_EQ(::ImageList_GetImageCount(list), 7);
    // A tree does not take ownership of its normal image list, so the test destroys the list
    // itself, after the window that uses it.
    TreeView_SetImageList(tree, list, TVSIL_NORMAL);
    // One tree item. The two numbers index the image list, for the normal and the selected state.
    // Level 0 is a root, and level 1 goes under the latest root before it, so the order of the
    // entries builds the tree.
    struct Entry {
        const wchar_t* text;
        int image;
        int selected;
        int level;
    };
    const Entry entries[] = {{L"C: [SYSTEM]", 5, 5, 0}, {L"Program Files", 1, 0, 1},
                             {L"Windows", 1, 0, 1},     {L"notes.txt", 6, 6, 1},
                             {L"D:", 5, 5, 0},          {L"E: [DVD]", 2, 2, 0},
                             {L"F:", 3, 3, 0},          {L"A:", 4, 4, 0}};
    CTreeCtrl wrapper;
    wrapper.Attach(tree);
    // Done before any item is inserted, since the loop expects each new item to have a state image
    // already.
    EXPECT_TRUE(wrapper.SetCheckBoxImages());
    // The first entry has level 0 and replaces this value before a child needs it. "C: [SYSTEM]"
    // thus receives the three entries after it, until "D:" takes its place.
    HTREEITEM parent = TVI_ROOT;
    for (const auto& e : entries) {
        HTREEITEM item = wrapper.InsertItem(
            {e.text, e.level == 0 ? TVI_ROOT : parent, TVI_LAST, e.image, e.selected, false});
        // State image 1 is the empty check box and 2 the ticked one. Index 0 would mean no box.
        EXPECT_EQ(wrapper.GetStateImage(item), 1) << e.text;
        if (e.level == 0) {
            parent = item;
        }
    }
    HTREEITEM first = TreeView_GetRoot(tree);
    // Expanding needs existing children, so it waits until the loop has inserted them.
    TreeView_Expand(tree, first, TVE_EXPAND);
    HTREEITEM checked = TreeView_GetChild(tree, first);
    TreeView_SetCheckState(tree, checked, TRUE);
    // The macro returns the state image index less one, so a ticked box, state image 2, gives 2 -
    // 1 = 1.
    EXPECT_EQ(TreeView_GetCheckState(tree, checked), 1u);
    // The item after the first child is ticked through the wrapper, by setting the state image
    // directly instead of using the macro.
    wrapper.SetStateImage(TreeView_GetNextSibling(tree, checked), 2);
    wrapper.SetBold(first, true);
    ::SetDlgItemTextW(dialog, IDC_SELECT_FILE_TYPES_LABEL,
                      Ui::LoadText(IDS_SELECT_FILE_TYPES).c_str());
    HWND types = ::GetDlgItem(dialog, IDC_SELECT_FILE_TYPES);
    ::SendMessageW(types, CB_ADDSTRING, 0,
                   reinterpret_cast<LPARAM>(Ui::LoadText(IDS_SELECT_DANGEROUS_TYPES).c_str()));
    ::SendMessageW(types, CB_SETCURSEL, 0, 0);
    WindowTest::ShowOnTop(dialog);
    WindowTest::Screenshot(dialog);
    ::DestroyWindow(dialog);
    ::ImageList_Destroy(list);
}

TEST(Resources, MenuIconsBitmapsAndVersionExist) {
    HINSTANCE self = ::GetModuleHandleW(nullptr);
    HMENU menu = ::LoadMenuW(self, MAKEINTRESOURCEW(IDR_REPOSITORY_MENU));
    ASSERT_NE(menu, nullptr);
    // Entry 0 of the loaded menu is a popup, and entry 0 of that popup is again a submenu. An
    // entry that opens a submenu has no command of its own, so "Restore" is checked by its text
    // and the others by their command.
    HMENU first = ::GetSubMenu(menu, 0);
    ASSERT_NE(first, nullptr);
    HMENU restore = ::GetSubMenu(first, 0);
    ASSERT_NE(restore, nullptr);
    EXPECT_EQ(::GetMenuItemID(restore, 0), static_cast<UINT>(ID_REPOSITORY_RESTORE_ORIGINAL));
    EXPECT_EQ(::GetMenuItemID(restore, 1), static_cast<UINT>(ID_REPOSITORY_RESTORE_TO_FOLDER));
    EXPECT_EQ(::GetMenuItemID(first, 1), static_cast<UINT>(ID_REPOSITORY_DELETE));
    // The buffer serves both lookups. The two expected texts differ, so a text left over from the
    // first cannot satisfy the second.
    wchar_t text[64] = {};
    ::GetMenuStringW(first, 0, text, 64, MF_BYPOSITION);
    EXPECT_STREQ(text, L"Restore");
    ::GetMenuStringW(restore, 1, text, 64, MF_BYPOSITION);
    EXPECT_STREQ(text, L"In the selected folder...");
    ::DestroyMenu(menu);

    // Resource numbers are distinct only within one type: 138 is an icon here and also a number of
    // the string table.
    for (int id : {128, 137, 138, 139, 140, 141, 142, 143, 144, 145}) {
        // LoadImageW stretches an image if the icon has none of the size asked for, so this shows
        // that the icon can be loaded at both sizes.
        for (int size : {16, 32}) {
            HICON icon = static_cast<HICON>(
                ::LoadImageW(self, MAKEINTRESOURCEW(id), IMAGE_ICON, size, size, 0));
            EXPECT_NE(icon, nullptr) << "icon " << id << " at " << size;
            ::DestroyIcon(icon);
        }
    }
    for (int id : {146, 148, 149, 150, 151}) {
        // A width and height of 0 without LR_DEFAULTSIZE keep the bitmap's own size, so the width
        // checked below is that of the resource.
        HBITMAP bitmap = static_cast<HBITMAP>(
            ::LoadImageW(self, MAKEINTRESOURCEW(id), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
        ASSERT_NE(bitmap, nullptr) << "bitmap " << id;
        BITMAP info{};
        ::GetObjectW(bitmap, sizeof(info), &info);
        EXPECT_GE(info.bmWidth, 32) << id;
        ::DeleteObject(bitmap);
    }
    // Number 1 is where Windows looks for the version block, and for the manifest of an
    // executable. FindResourceW only locates them; their contents are not read.
    EXPECT_NE(::FindResourceW(self, MAKEINTRESOURCEW(1), RT_VERSION), nullptr);
    EXPECT_NE(::FindResourceW(self, MAKEINTRESOURCEW(1), RT_MANIFEST), nullptr);
}

} // namespace
