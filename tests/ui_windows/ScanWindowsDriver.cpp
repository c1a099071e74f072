/*
 * Finds and works the windows of another thread for a test driver that runs beside a modal window.
 * A dialog is looked up by a child control it holds, and the other calls take that dialog and a
 * control id, so a control's handle is fetched afresh on each call. Reads and check box changes
 * are sent and return once the window's thread has answered, while clicks and the close box are
 * posted and return at once. Waits repeat such a read until it fits or the timeout passes.
 */
#include "ScanWindowsDriver.h"

#include "TestSupport.h"
#include "WindowTest.h"

#include <commctrl.h>

namespace ScanWindows {

namespace {

struct Search {
    int childId;
    HWND found;
};

// Returning FALSE stops the enumeration, so the first match wins. The class test comes first
// because it is the one for dialogs, and a hidden dialog with the right control is passed over.
BOOL CALLBACK MatchDialog(HWND window, LPARAM data) noexcept {
    auto* search = reinterpret_cast<Search*>(data);
    wchar_t name[16] = {};
    ::GetClassNameW(window, name, 16);
    if (std::wstring(name) == L"#32770" && ::IsWindowVisible(window) &&
        ::GetDlgItem(window, search->childId) != nullptr) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

std::wstring ItemText(HWND list, int row, int column) {
    wchar_t buffer[1024] = {};
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = buffer;
    item.cchTextMax = 1024;
    ::SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row),
                   reinterpret_cast<LPARAM>(&item));
    return buffer;
}

} // namespace

void RunWithDriver(const std::function<void()>& ui,
                   const std::function<void(DWORD uiThread)>& driver) {
    WindowTest::RunModal(ui, driver);
}

HWND FindDialog(DWORD thread, int childId) {
    Search search{childId, nullptr};
    ::EnumThreadWindows(thread, MatchDialog, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND WaitForDialog(DWORD thread, int childId, std::chrono::milliseconds timeout) {
    HWND found = nullptr;
    // The lambda stores each result in found, so a wait that times out leaves null there for the
    // caller to test.
    TestSupport::WaitFor([&] { return (found = FindDialog(thread, childId)) != nullptr; }, timeout);
    return found;
}

bool WaitGone(HWND dialog, std::chrono::milliseconds timeout) {
    return TestSupport::WaitFor([&] { return !::IsWindowVisible(dialog); }, timeout);
}

// The whole text must match. At most 1023 characters are read, and a failed read leaves the buffer
// empty, so it compares as empty text.
bool WaitForText(HWND dialog, int id, const std::wstring& text, std::chrono::milliseconds timeout) {
    return TestSupport::WaitFor(
        [&] {
            wchar_t buffer[1024] = {};
            ::GetDlgItemTextW(dialog, id, buffer, 1024);
            return text == buffer;
        },
        timeout);
}

std::vector<std::vector<std::wstring>> ListRows(HWND dialog, int listId, int columns) {
    HWND list = ::GetDlgItem(dialog, listId);
    const int count = static_cast<int>(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    std::vector<std::vector<std::wstring>> rows;
    for (int row = 0; row < count; ++row) {
        std::vector<std::wstring> texts;
        for (int column = 0; column < columns; ++column) {
            texts.push_back(ItemText(list, row, column));
        }
        rows.push_back(std::move(texts));
    }
    return rows;
}

bool ListCheck(HWND dialog, int listId, int row) {
    HWND list = ::GetDlgItem(dialog, listId);
    const auto state =
        ::SendMessageW(list, LVM_GETITEMSTATE, static_cast<WPARAM>(row), LVIS_STATEIMAGEMASK);
    // The state image index sits in bits 12 to 15, where 1 is an empty box and 2 a ticked one:
    // 0x2000 >> 12 is 2.
    return ((state & LVIS_STATEIMAGEMASK) >> 12) == 2;
}

void SetListCheck(HWND dialog, int listId, int row, bool checked) {
    HWND list = ::GetDlgItem(dialog, listId);
    LVITEMW item{};
    // The mask limits the change to the check box image, so selection and focus of the row stay as
    // they were.
    item.stateMask = LVIS_STATEIMAGEMASK;
    item.state = INDEXTOSTATEIMAGEMASK(checked ? 2 : 1);
    ::SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row),
                   reinterpret_cast<LPARAM>(&item));
}

std::vector<std::wstring> ListHeadings(HWND dialog, int listId, int columns) {
    HWND list = ::GetDlgItem(dialog, listId);
    std::vector<std::wstring> headings;
    for (int column = 0; column < columns; ++column) {
        wchar_t buffer[256] = {};
        LVCOLUMNW info{};
        info.mask = LVCF_TEXT;
        info.pszText = buffer;
        info.cchTextMax = 256;
        ::SendMessageW(list, LVM_GETCOLUMNW, static_cast<WPARAM>(column),
                       reinterpret_cast<LPARAM>(&info));
        headings.emplace_back(buffer);
    }
    return headings;
}

void PressCloseBox(HWND window) {
    ::PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
}

void PostClick(HWND dialog, int id) {
    ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                   reinterpret_cast<LPARAM>(::GetDlgItem(dialog, id)));
}

} // namespace ScanWindows
