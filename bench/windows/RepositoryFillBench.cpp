// Filling the file repository window with 10,000 entries, against inserting the same
// 10,000 rows (three columns, the same texts, check boxes and grid lines) into a bare
// list view, in one run. Two figures each: opening the window (creation and the first
// fill) and refilling it (every row deleted and inserted again, as a change of the day
// choice does). The entries live in the store's memory only; no drive is attached.
// --smoke: 50 entries, one round, only to show that it works.
#include "WindowBench.h"

#include "AvQuarantineManager.h"
#include "Handles.h"
#include "RepositoryRecords.h"
#include "TavrixLiveFileRepositoryDlg.h"
#include "resource.h"

#include <commctrl.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// The number of entries registered and of rows inserted. A smoke run lowers it in main before the
// first use, since the row texts, the figure names and the row check all have to agree on one
// value.
int kEntries = 10000;

UINT WINAPI NoFixedDrive(LPCWSTR) {
    return DRIVE_NO_ROOT_DIR;
}

// One row's texts, formatted before any timing starts, so the bare list is charged for inserting
// them but not for building them.
struct Row {
    std::wstring path;
    std::wstring threat;
    std::wstring date;
};

// Registers each entry with the store and keeps the same three texts for the bare list, so both
// lists show equal content at equal positions of the loop.
std::vector<Row> MakeEntries() {
    // Set ahead of Init so that the query is already in place when the store is set up.
    AvQuarantineManager::SetDriveTypeQuery(NoFixedDrive);
    AvQuarantineManager::Init();
    const auto store = AvQuarantineManager::GetStore();
    std::vector<Row> rows;
    const std::int64_t start = 1330560000; // 1 March 2012
    for (int i = 0; i < kEntries; ++i) {
        Quarantine::Entry entry;
        // A hundred files share a folder: entry 250 becomes archive-2\file-250.exe.
        entry.OriginalPath = L"D:\\Users\\Reader\\Downloads\\archive-" + std::to_wstring(i / 100) +
                             L"\\file-" + std::to_wstring(i) + L".exe";
        // The names repeat after 97 entries: entries 0 and 97 are both Trojan.Generic.1000.
        entry.ThreatName = L"Trojan.Generic." + std::to_wstring(1000 + i % 97);
        // The last of 10,000 entries lies 9999 * 259 = 2,589,741 seconds after the start, just
        // under 30 days.
        entry.CreationTime = start + static_cast<std::int64_t>(i) * 259; // about 30 days
        entry.Tag = 100;
        entry.ContainerPath = L"D:\\TVR.QUAR\\none.tqr";
        store->RegisterEntry(entry);
        rows.push_back(
            {entry.OriginalPath, entry.ThreatName, Repository::RowDateText(entry.CreationTime)});
    }
    return rows;
}

// The window's list size in pixels, so that the bare list shows as many rows.
SIZE ListSize() {
    // Created but not shown here; the size is taken from the list control as Create leaves it.
    TavrixLiveFileRepositoryDlg window;
    window.Create();
    RECT rect{};
    ::GetWindowRect(::GetDlgItem(window.GetSafeHwnd(), IDC_REPOSITORY_LIST), &rect);
    window.DestroyWindow();
    return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

// Splits the width 6:2:2 in whole pixels: 1000 gives 600, 200 and 200, while 333 gives 199, 66 and
// 66, leaving two pixels over.
void InsertColumns(HWND list, int width) {
    const struct {
        const wchar_t* heading;
        int format;
        int width;
    } columns[] = {{L"File name", LVCFMT_LEFT, width * 6 / 10},
                   {L"Virus name", LVCFMT_CENTER, width * 2 / 10},
                   {L"Date", LVCFMT_CENTER, width * 2 / 10}};
    int index = 0;
    for (const auto& c : columns) {
        LVCOLUMNW column{};
        column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
        column.fmt = c.format;
        column.cx = c.width;
        // The structure's text pointer is not const, though inserting a column only reads it.
        column.pszText = const_cast<wchar_t*>(c.heading);
        column.iSubItem = index;
        ListView_InsertColumn(list, index++, &column);
    }
}

// The bare work: every row inserted with its three texts, drawing held meanwhile.
void InsertRows(HWND list, const std::vector<Row>& rows) {
    {
        // The inner block ends this guard before UpdateWindow, so that drawing is on again and the
        // painting falls within the measured time.
        auto redraw = Tavrix::suspend_redraw(list);
        for (const Row& row : rows) {
            LVITEMW item{};
            item.mask = LVIF_TEXT;
            // The current count as the index appends the row, which keeps the order of the vector.
            item.iItem = ListView_GetItemCount(list);
            item.pszText = const_cast<wchar_t*>(row.path.c_str());
            const int index = ListView_InsertItem(list, &item);
            ListView_SetItemText(list, index, 1, const_cast<wchar_t*>(row.threat.c_str()));
            ListView_SetItemText(list, index, 2, const_cast<wchar_t*>(row.date.c_str()));
        }
    }
    ::UpdateWindow(list);
}

} // namespace

int main(int argc, char** argv) {
    try {
        // Comes first because the count text and MakeEntries read kEntries.
        if (WindowBench::SmokeRun(argc, argv)) {
            kEntries = 50;
        }
        const std::string count = std::to_string(kEntries);
        WindowBench::InitControls();
        const std::vector<Row> rows = MakeEntries();
        const SIZE size = ListSize();
        const DWORD listStyle = LVS_REPORT | LVS_ALIGNLEFT;

        std::unique_ptr<TavrixLiveFileRepositoryDlg> window;
        std::unique_ptr<WindowBench::BareHost> bare;
        // Tests for a window because none exists before the first opening. The pump then handles
        // messages left by the destruction, so they do not run into the next measurement.
        const auto closeWindow = [&] {
            if (window) {
                window->DestroyWindow();
                window.reset();
            }
            WindowBench::Pump();
        };
        const auto closeBare = [&] {
            bare.reset();
            WindowBench::Pump();
        };

        // The window and the bare list of the last round have to outlive this call: the row check
        // and the refill below use both.
        const auto [open, bareOpen] = WindowBench::SideBySide(
            closeWindow,
            [&] {
                window = std::make_unique<TavrixLiveFileRepositoryDlg>();
                window->Create();
                ::ShowWindow(window->GetSafeHwnd(), SW_SHOW);
                ::UpdateWindow(window->GetSafeHwnd());
            },
            closeBare,
            [&] {
                bare = std::make_unique<WindowBench::BareHost>(WC_LISTVIEWW, listStyle, size.cx,
                                                               size.cy);
                // Extended styles are set by a message to the existing control, not at creation,
                // and here before the rows go in.
                ListView_SetExtendedListViewStyle(bare->Control(),
                                                  LVS_EX_GRIDLINES | LVS_EX_CHECKBOXES);
                InsertColumns(bare->Control(), size.cx);
                InsertRows(bare->Control(), rows);
            });
        // Unequal row counts would mean unequal work, so a mismatch ends the run before any figure
        // is printed.
        const int shown =
            ListView_GetItemCount(::GetDlgItem(window->GetSafeHwnd(), IDC_REPOSITORY_LIST));
        if (shown != kEntries || ListView_GetItemCount(bare->Control()) != kEntries) {
            std::fprintf(stderr, "rows: window %d, bare %d\n", shown,
                         ListView_GetItemCount(bare->Control()));
            return 1;
        }

        // The preparation steps are empty because each refill starts from the filled list and
        // clears the old rows as part of the timed work.
        const auto [refill, bareRefill] =
            WindowBench::SideBySide([] {}, [&] { window->GroupSelected(0); }, [] {},
                                    [&] {
                                        ListView_DeleteAllItems(bare->Control());
                                        InsertRows(bare->Control(), rows);
                                    });
        // Both windows go before the manager is released at the end.
        closeWindow();
        closeBare();

        WindowBench::Print("repository-open-" + count, open, "ms");
        WindowBench::Print("bare-list-open-" + count, bareOpen, "ms");
        // Window time over bare time: 30 ms against 20 ms prints 1.5, and a lower figure is better
        // for the window.
        WindowBench::Print("repository-open-ratio", open / bareOpen, "x");
        WindowBench::Print("repository-refill-" + count, refill, "ms");
        WindowBench::Print("bare-list-refill-" + count, bareRefill, "ms");
        WindowBench::Print("repository-refill-ratio", refill / bareRefill, "x");
        AvQuarantineManager::Release();
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "repository_fill_bench: %s\n", error.what());
        return 1;
    }
}
