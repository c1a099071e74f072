#include "TavrixLiveFileRepositoryDlg.h"

#include "FileActions.h"
#include "Handles.h"
#include "Marshal.h"
#include "MessageBox.h"
#include "Strings.h"
#include "resource.h"

namespace {

// Layout modes of FormLayout: bit 0 right edge, bit 1 bottom edge.
constexpr LayoutEdges kStay = LayoutEdges::None;
constexpr LayoutEdges kRight = LayoutEdges::Right;
constexpr LayoutEdges kBottom = LayoutEdges::Bottom;
constexpr LayoutEdges kBoth = LayoutEdges::RightAndBottom;

// The image of the list's small image list that marks copies on removable drives.
constexpr int kRemovableMark = 0;

} // namespace

TavrixLiveFileRepositoryDlg::TavrixLiveFileRepositoryDlg(HWND parent) noexcept
    : CDialog(IDD_FILE_REPOSITORY, parent) {}

BOOL TavrixLiveFileRepositoryDlg::OnInitDialog() {
    icon_ = static_cast<HICON>(::LoadImageW(ResourceInstance(), MAKEINTRESOURCEW(IDR_MAINFRAME),
                                            IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
                                            ::GetSystemMetrics(SM_CYSMICON), LR_SHARED));
    SetIcon(icon_, false);

    const HWND window = GetSafeHwnd();
    list_.Attach(window, IDC_REPOSITORY_LIST);
    groupChoice_.Attach(window, IDC_REPOSITORY_GROUPS);
    showQuarantine_.Attach(window, IDC_REPOSITORY_SHOW_QUARANTINE);

    Bind(window);
    const struct {
        int id;
        LayoutEdges move;
        LayoutEdges size;
    } layout[] = {
        {IDC_REPOSITORY_LIST, kStay, kBoth},
        {IDC_REPOSITORY_GROUPS, kStay, kStay},
        {IDC_REPOSITORY_SHOW_QUARANTINE, kStay, kStay},
        {IDC_REPOSITORY_FILE_LIST_LABEL, kStay, kStay},
        {IDC_REPOSITORY_FILE_ACTIONS_LABEL, kBoth, kStay},
        {IDC_REPOSITORY_RESTORE, kBoth, kStay},
        {IDC_REPOSITORY_SAVE_AS, kBoth, kStay},
        {IDC_REPOSITORY_DELETE, kBoth, kStay},
        {IDC_REPOSITORY_DESELECT, kBottom, kStay},
        {IDC_REPOSITORY_SELECT_ALL, kBottom, kStay},
        {IDC_REPOSITORY_INFORMATION_GROUP, kStay, kRight},
        {IDC_REPOSITORY_EXPLANATION, kStay, kRight},
    };
    for (const auto& control : layout) {
        AddControl(GetItem(control.id), control.move, control.size);
    }

    const struct {
        int id;
        UINT text;
    } texts[] = {
        {IDC_REPOSITORY_INFORMATION_GROUP, IDS_REPOSITORY_INFORMATION},
        {IDC_REPOSITORY_EXPLANATION, IDS_REPOSITORY_EXPLANATION},
        {IDC_REPOSITORY_RESTORE, IDS_REPOSITORY_RESTORE},
        {IDC_REPOSITORY_SELECT_ALL, IDS_REPOSITORY_SELECT_ALL},
        {IDC_REPOSITORY_DESELECT, IDS_REPOSITORY_DESELECT},
        {IDC_REPOSITORY_FILE_LIST_LABEL, IDS_REPOSITORY_FILE_LIST},
        {IDC_REPOSITORY_SHOW_QUARANTINE, IDS_REPOSITORY_SHOW_QUARANTINE},
        {IDC_REPOSITORY_SAVE_AS, IDS_REPOSITORY_SAVE_AS},
        {IDC_REPOSITORY_DELETE, IDS_REPOSITORY_DELETE},
        {IDC_REPOSITORY_FILE_ACTIONS_LABEL, IDS_REPOSITORY_FILE_ACTIONS},
    };
    for (const auto& control : texts) {
        SetItemText(control.id, Ui::LoadText(control.text));
    }
    SetText(Ui::LoadText(IDS_APP_TITLE) + L" - " + Ui::LoadText(IDS_RESTORE_POINT));

    popupMenu_.reset(::LoadMenuW(ResourceInstance(), MAKEINTRESOURCEW(IDR_REPOSITORY_MENU)));

    list_.AddExtendedStyle(LVS_EX_GRIDLINES | LVS_EX_CHECKBOXES);
    CreateMarks();
    CreateColumns();

    groupConnection_ = GroupSelected.connect([this](int group) { FillList(group); });

    FillGroups();
    groupChoice_.SetCurSel(0);
    GroupSelected(0);
    return TRUE;
}

void TavrixLiveFileRepositoryDlg::CreateMarks() {
    // The drive icon of the target selection window, in front of the name of every copy
    // that lies on a removable drive.
    const int cx = ::GetSystemMetrics(SM_CXSMICON);
    const int cy = ::GetSystemMetrics(SM_CYSMICON);
    Tavrix::unique_himagelist marks(::ImageList_Create(cx, cy, ILC_COLOR32 | ILC_MASK, 1, 0));
    Tavrix::unique_hicon icon(static_cast<HICON>(::LoadImageW(
        ResourceInstance(), MAKEINTRESOURCEW(IDI_DRIVE_REMOVABLE), IMAGE_ICON, cx, cy, 0)));
    if (!marks || !icon || ::ImageList_AddIcon(marks.get(), icon.get()) != kRemovableMark) {
        return;
    }
    marks_ = marks.release();
    ::SendMessageW(list_.GetSafeHwnd(), LVM_SETIMAGELIST, LVSIL_SMALL,
                   reinterpret_cast<LPARAM>(marks_));
}

void TavrixLiveFileRepositoryDlg::CreateColumns() {
    const RECT client = list_.GetClientRect();
    const int width = client.right - client.left;
    const int wide = static_cast<int>(static_cast<float>(width) * 0.6f);
    const int narrow = static_cast<int>(static_cast<float>(width) * 0.2f);
    list_.InsertColumn(0, Ui::LoadText(IDS_REPOSITORY_FILE_NAME), LVCFMT_LEFT, wide);
    list_.InsertColumn(1, Ui::LoadText(IDS_REPOSITORY_VIRUS_NAME), LVCFMT_CENTER, narrow);
    list_.InsertColumn(2, Ui::LoadText(IDS_REPOSITORY_DATE), LVCFMT_CENTER, narrow);
}

void TavrixLiveFileRepositoryDlg::FillGroups() {
    groupsSnapshot_.clear();
    AvQuarantineManager::GetEntries(groupsSnapshot_);
    groupChoice_.ResetContent();
    groups_.Rebuild(groupsSnapshot_, ShowQuarantine);
    groupChoice_.AddString(Ui::LoadText(IDS_REPOSITORY_ALL_RECORDS));
    for (std::size_t group = 1; group < groups_.size(); ++group) {
        groupChoice_.AddString(groups_[group]);
    }
}

void TavrixLiveFileRepositoryDlg::FillList(int g) {
    if (applying_) {
        return;
    }
    // A rebuild lists the entries its groups were just made from; a change of day lists
    // the store as it is now.
    QuarantineEntryList entries;
    entries.swap(groupsSnapshot_);
    if (g < 0 || static_cast<std::size_t>(g) >= groups_.size()) {
        Ui::ShowMessage(GetSafeHwnd(), Ui::LoadText(IDS_REPOSITORY_INVALID_GROUP), MB_ICONERROR);
        return;
    }
    const auto group = static_cast<std::size_t>(g);
    if (entries.empty()) {
        AvQuarantineManager::GetEntries(entries);
    }
    auto redraw = Tavrix::suspend_redraw(list_.GetSafeHwnd());
    list_.DeleteAllItems();
    shown_.Clear();
    const auto store = AvQuarantineManager::GetStore();
    for (const auto& [identifier, entry] : entries) {
        if (!groups_.Shows(group, entry, ShowQuarantine)) {
            continue;
        }
        const bool removable = marks_ && store && store->IsOnRemovableDrive(entry);
        const int row = list_.InsertItem(list_.GetItemCount(), entry.OriginalPath,
                                         removable ? kRemovableMark : I_IMAGENONE);
        list_.SetItemText(row, 1, entry.ThreatName);
        list_.SetItemText(row, 2, Repository::RowDateText(entry.CreationTime));
        shown_.Append(identifier);
    }
}

void TavrixLiveFileRepositoryDlg::OnShowQuarantineChanged() {
    if (applying_) {
        return;
    }
    ShowQuarantine = showQuarantine_.GetCheck() == BST_CHECKED ? Repository::kWholeStore
                                                               : Repository::kScannerCopies;
    const int selected = groupChoice_.GetCurSel();
    const std::wstring remembered =
        selected >= 0 && static_cast<std::size_t>(selected) < groups_.size()
            ? groups_[static_cast<std::size_t>(selected)]
            : std::wstring();
    FillGroups();
    const int group = static_cast<int>(groups_.FindOrAll(remembered));
    groupChoice_.SetCurSel(group);
    GroupSelected(group);
}

std::vector<Repository::ShownRecord> TavrixLiveFileRepositoryDlg::TickedRows() const {
    std::vector<Repository::ShownRecord> ticked;
    const int rows = list_.GetItemCount();
    for (int row = 0; row < rows && static_cast<std::size_t>(row) < shown_.size(); ++row) {
        if (list_.GetCheck(row)) {
            ticked.push_back({row, shown_[static_cast<std::size_t>(row)]});
        }
    }
    return ticked;
}

// While an action runs, the messages drained between its entries may hold the user's
// clicks. Nothing that rebuilds the list or removes rows may run meanwhile, or the rows
// still to handle would address the wrong entries: the day choice and the check box are
// disabled, and the commands that change the list are ignored.
class TavrixLiveFileRepositoryDlg::ApplyingScope {
public:
    explicit ApplyingScope(TavrixLiveFileRepositoryDlg& window) noexcept : window_(window) {
        window_.applying_ = true;
        window_.groupChoice_.Enable(false);
        window_.showQuarantine_.Enable(false);
    }
    ApplyingScope(const ApplyingScope&) = delete;
    ApplyingScope& operator=(const ApplyingScope&) = delete;
    ~ApplyingScope() {
        window_.groupChoice_.Enable(true);
        window_.showQuarantine_.Enable(true);
        window_.applying_ = false;
    }

private:
    TavrixLiveFileRepositoryDlg& window_;
};

void TavrixLiveFileRepositoryDlg::ApplyAction(CFileAction& action) {
    if (applying_) {
        return;
    }
    const ApplyingScope scope(*this);
    Repository::ApplyToRows(
        TickedRows(), shown_, [&action](int recordId) { return action.Execute(recordId); },
        [this](int row) { list_.DeleteItem(row); }, [] { Ui::DrainMessages(); });
}

std::wstring TavrixLiveFileRepositoryDlg::FirstTickedPath() const {
    const std::vector<Repository::ShownRecord> ticked = TickedRows();
    Quarantine::Entry entry;
    const auto store = AvQuarantineManager::GetStore();
    if (ticked.empty() || !store || !store->GetEntry(ticked.front().recordId, entry)) {
        return {};
    }
    return entry.OriginalPath;
}

void TavrixLiveFileRepositoryDlg::SetAllChecks(bool checked) {
    const int rows = list_.GetItemCount();
    for (int row = 0; row < rows; ++row) {
        list_.SetCheck(row, checked);
    }
}

void TavrixLiveFileRepositoryDlg::RunCommand(WORD id) {
    if (applying_) {
        return;
    }
    switch (id) {
    case IDC_REPOSITORY_RESTORE:
    case ID_REPOSITORY_RESTORE_ORIGINAL: {
        CFileRestoreAction action;
        ApplyAction(action);
        break;
    }
    case IDC_REPOSITORY_SAVE_AS:
    case ID_REPOSITORY_RESTORE_TO_FOLDER: {
        CFileRestoreToFolderAction action(GetSafeHwnd(), ::GetSaveFileNameW,
                                          RestoreDialogFolder(FirstTickedPath()));
        ApplyAction(action);
        break;
    }
    case IDC_REPOSITORY_DELETE:
    case ID_REPOSITORY_DELETE: {
        CFileDeleteAction action;
        ApplyAction(action);
        break;
    }
    default:
        break;
    }
}

bool TavrixLiveFileRepositoryDlg::OnCommand(WORD code, WORD id, HWND) {
    if (id == IDC_REPOSITORY_GROUPS) {
        if (code == CBN_SELCHANGE) {
            const int group = groupChoice_.GetCurSel();
            if (group != CB_ERR) {
                GroupSelected(group);
            }
        }
        return true;
    }
    // Buttons send BN_CLICKED; the context menu's commands come posted with code 0,
    // which is the same value.
    if (code != BN_CLICKED) {
        return false;
    }
    switch (id) {
    case IDC_REPOSITORY_SHOW_QUARANTINE:
        OnShowQuarantineChanged();
        return true;
    case IDC_REPOSITORY_SELECT_ALL:
        SetAllChecks(true);
        return true;
    case IDC_REPOSITORY_DESELECT:
        SetAllChecks(false);
        return true;
    case IDC_REPOSITORY_RESTORE:
    case IDC_REPOSITORY_SAVE_AS:
    case IDC_REPOSITORY_DELETE:
    case ID_REPOSITORY_RESTORE_ORIGINAL:
    case ID_REPOSITORY_RESTORE_TO_FOLDER:
    case ID_REPOSITORY_DELETE:
        RunCommand(id);
        return true;
    default:
        return false;
    }
}

void TavrixLiveFileRepositoryDlg::ShowContextMenu() {
    POINT cursor{};
    if (applying_ || TickedRows().empty() || !popupMenu_ || !::GetCursorPos(&cursor)) {
        return;
    }
    const HMENU menu = ::GetSubMenu(popupMenu_.get(), 0);
    if (menu == nullptr) {
        return;
    }
    const UINT command =
        static_cast<UINT>(::TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON,
                                           cursor.x, cursor.y, 0, GetSafeHwnd(), nullptr));
    if (command != 0) {
        ::PostMessageW(GetSafeHwnd(), WM_COMMAND, MAKEWPARAM(command, 0), 0);
    }
}

bool TavrixLiveFileRepositoryDlg::OnNotify(int id, NMHDR& header, LRESULT& result) {
    if (id == IDC_REPOSITORY_LIST && header.code == NM_RCLICK) {
        ShowContextMenu();
        result = 0;
        return true;
    }
    return false;
}

void TavrixLiveFileRepositoryDlg::OnSizing(UINT, RECT& rect) {
    LayoutSizing(rect);
}

void TavrixLiveFileRepositoryDlg::OnSize(UINT, int, int) {
    LayoutSize();
}

void TavrixLiveFileRepositoryDlg::Relayout() {
    FormLayout::Relayout();
    if (IsBound()) {
        FitFirstColumn();
    }
}

void TavrixLiveFileRepositoryDlg::FitFirstColumn() {
    const RECT client = list_.GetClientRect();
    const int width =
        client.right - client.left - list_.GetColumnWidth(1) - list_.GetColumnWidth(2);
    list_.SetColumnWidth(0, width);
}
