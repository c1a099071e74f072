/*
 * Lists the owner's untreated items and hands the positions of the ticked ones to the deleter in a
 * single pass. Rows and items share one index, so the callback for a deleted file removes its row
 * at once and the two stay aligned. Messages are drained between files to keep the window
 * responsive, and the deleting flag bars a nested pass meanwhile. The owner learns of each
 * deletion through FileDeleted, which carries the row in its own list.
 */
#include "TavrixLiveDeleteFileDlg.h"

#include "Marshal.h"
#include "MessageBox.h"
#include "Strings.h"
#include "resource.h"

#include <utility>
#include <vector>

namespace {

// Shares of the list's client width; single-precision, as the columns were always sized.
constexpr float kFileShare = 0.7f;
constexpr float kVirusShare = 0.3f;

} // namespace

// The list is held by reference and edited in place, so the owner must keep it alive as long as
// this window.
TavrixLiveDeleteFileDlg::TavrixLiveDeleteFileDlg(UntreatedList& untreated, HWND parent,
                                                 CUntreatedFileDeleter fileDeleter)
    : CDialog(IDD_DELETE_FILES, parent),
      icon(::LoadIconW(ResourceInstance(), MAKEINTRESOURCEW(IDR_MAINFRAME))), items(untreated),
      deleter(std::move(fileDeleter)) {}

BOOL TavrixLiveDeleteFileDlg::OnInitDialog() {
    SetIcon(icon, false);
    SetIcon(icon, true);
    list.Attach(GetSafeHwnd(), IDC_DELETE_LIST);

    Bind(GetSafeHwnd());
    AddControl(list.GetSafeHwnd(), LayoutEdges::None, LayoutEdges::RightAndBottom);
    AddControl(GetItem(IDC_DELETE_STATISTICS_GROUP), LayoutEdges::None, LayoutEdges::Right);
    AddControl(GetItem(IDC_DELETE_EXPLANATION), LayoutEdges::None, LayoutEdges::Right);
    AddControl(GetItem(IDC_DELETE_DELETE_SELECTED), LayoutEdges::RightAndBottom, LayoutEdges::None);
    AddControl(GetItem(IDC_DELETE_SELECT_ALL), LayoutEdges::Bottom, LayoutEdges::None);
    AddControl(GetItem(IDC_DELETE_DESELECT), LayoutEdges::Bottom, LayoutEdges::None);

    SetText(Ui::LoadText(IDS_APP_TITLE));
    const std::pair<int, UINT> texts[] = {
        {IDC_DELETE_STATISTICS_GROUP, IDS_DELETE_STATISTICS},
        {IDC_DELETE_EXPLANATION, IDS_DELETE_EXPLANATION},
        {IDC_DELETE_SELECT_ALL, IDS_DELETE_SELECT_ALL},
        {IDC_DELETE_DESELECT, IDS_DELETE_DESELECT},
        {IDC_DELETE_DELETE_SELECTED, IDS_DELETE_SELECTED},
    };
    for (const auto& [id, text] : texts) {
        SetItemText(id, Ui::LoadText(text));
    }

    list.AddExtendedStyle(LVS_EX_GRIDLINES | LVS_EX_CHECKBOXES);
    const int width = list.GetClientRect().right;
    list.InsertColumn(0, Ui::LoadText(IDS_DELETE_FILE_NAME), LVCFMT_LEFT,
                      static_cast<int>(static_cast<float>(width) * kFileShare));
    list.InsertColumn(1, Ui::LoadText(IDS_DELETE_VIRUS_NAME), LVCFMT_CENTER,
                      static_cast<int>(static_cast<float>(width) * kVirusShare));
    // Rows are appended in the order of the items and must not be sorted, since DeleteTicked uses
    // row numbers as positions in items.
    for (const UntreatedItem& item : items) {
        const int row = list.InsertItem(list.GetItemCount(), item.threat.path);
        list.SetItemText(row, 1, item.threat.name);
    }
    return TRUE;
}

bool TavrixLiveDeleteFileDlg::OnCommand(WORD code, WORD id, HWND control) {
    if (code != BN_CLICKED) {
        return CDialog::OnCommand(code, id, control);
    }
    switch (id) {
    case IDC_DELETE_SELECT_ALL:
        SetAllChecks(true);
        return true;
    case IDC_DELETE_DESELECT:
        SetAllChecks(false);
        return true;
    case IDC_DELETE_DELETE_SELECTED:
        DeleteTicked();
        return true;
    default:
        return CDialog::OnCommand(code, id, control);
    }
}

// A click handled during a delete pass may change the ticks, but not the pass, whose positions
// were collected beforehand.
void TavrixLiveDeleteFileDlg::SetAllChecks(bool checked) {
    const int rows = list.GetItemCount();
    for (int row = 0; row < rows; ++row) {
        list.SetCheck(row, checked);
    }
}

void TavrixLiveDeleteFileDlg::DeleteTicked() {
    // The drain between files may dispatch a second click on this button: the pass
    // in progress would then work on positions that no longer hold its files.
    if (deleting) {
        return;
    }
    std::vector<std::size_t> ticked;
    const int rows = list.GetItemCount();
    for (int row = 0; row < rows; ++row) {
        if (list.GetCheck(row)) {
            ticked.push_back(static_cast<std::size_t>(row));
        }
    }
    // With nothing ticked the deleter is not called, so no question can appear either.
    if (ticked.empty()) {
        return;
    }
    deleting = true;
    // The index must be the row's position at the moment of the call, because each removal shifts
    // the rows below it: once row 1 is gone, the former row 3 is row 2. item.row is a different
    // number, the row in the owner's threat list, and does not shift. Listeners run before the row
    // is removed.
    deleter.DeleteItems(
        items, std::move(ticked),
        [this](std::size_t index, const UntreatedItem& item) {
            try {
                FileDeleted(&item.threat, item.row);
            } catch (...) {
                // The file is gone whatever a listener does: the list follows it.
            }
            list.DeleteItem(static_cast<int>(index));
        },
        [] { Ui::DrainMessages(); },
        [this](std::size_t withoutCopy) { return ConfirmDeleteWithoutCopy(withoutCopy); });
    deleting = false;
}

// The second button, No, is the default, so pressing Enter by habit keeps the files. A failure to
// build or show the question also counts as No, and no exception reaches the delete pass.
bool TavrixLiveDeleteFileDlg::ConfirmDeleteWithoutCopy(std::size_t count) noexcept {
    try {
        const std::wstring question =
            Ui::FormatText(IDS_DELETE_WITHOUT_COPY, static_cast<long long>(count));
        return Ui::ShowMessage(GetSafeHwnd(), question,
                               MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES;
    } catch (...) {
        // Without the question, nothing is deleted without its copy.
        return false;
    }
}

// The virus column keeps its width and the file name column takes the rest, so 500 pixels with a
// virus column of 150 leave 350. Before the list is attached there is nothing to adjust.
void TavrixLiveDeleteFileDlg::Relayout() {
    FormLayout::Relayout();
    if (IsBound() && list) {
        list.SetColumnWidth(0, list.GetClientRect().right - list.GetColumnWidth(1));
    }
}

void TavrixLiveDeleteFileDlg::OnSize(UINT, int, int) {
    LayoutSize();
}

void TavrixLiveDeleteFileDlg::OnSizing(UINT, RECT& rect) {
    LayoutSizing(rect);
}

bool TavrixLiveDeleteFileDlg::OnPaint() {
    return PaintMinimizedIcon(icon);
}

// This shared icon also serves the title bar and the minimized window; it is not destroyed here.
HICON TavrixLiveDeleteFileDlg::OnQueryDragIcon() {
    return icon;
}
