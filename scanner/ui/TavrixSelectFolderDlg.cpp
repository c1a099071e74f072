#include "TavrixSelectFolderDlg.h"

#include "ScanFilter.h"
#include "Strings.h"
#include "resource.h"

#include <algorithm>

TavrixSelectFolderDlg::TavrixSelectFolderDlg(HWND parent) noexcept
    : CDialog(IDD_SELECT_FOLDER, parent) {}

BOOL TavrixSelectFolderDlg::OnInitDialog() {
    const HWND window = GetSafeHwnd();
    Tree.Attach(window, IDC_SELECT_TREE);
    fileTypes_.Attach(window, IDC_SELECT_FILE_TYPES);
    startButton_.Attach(window, IDOK);
    label_.Attach(window, IDC_SELECT_FILE_TYPES_LABEL);

    SetText(Ui::LoadText(IDS_APP_TITLE));
    label_.SetText(Ui::LoadText(IDS_SELECT_FILE_TYPES));
    startButton_.SetText(Ui::LoadText(IDS_SELECT_START));

    fileTypes_.AddString(Ui::LoadText(IDS_SELECT_DANGEROUS_TYPES));
    fileTypes_.AddString(Ui::LoadText(IDS_SELECT_ALL_FILE_TYPES));
    fileTypes_.SetCurSel(0);

    Tree.Initialize();
    return TRUE;
}

void TavrixSelectFolderDlg::OnOK() {
    SelectedPaths.clear();
    SelectedPaths = Tree.CheckedPaths();
    std::sort(SelectedPaths.begin(), SelectedPaths.end());
    AllFileTypes = fileTypes_.GetCurSel() != 0;
    EndDialog(IDOK);
}

std::shared_ptr<AvScanTask> MakeCustomScanTask(const std::vector<std::wstring>& paths,
                                               bool allFileTypes) {
    if (paths.empty()) {
        return {};
    }
    auto task = std::make_shared<AvScanTask>(ScanType::Custom);
    if (!allFileTypes) {
        task->extensions = PotentiallyDangerousExtensions;
    }
    task->targets = paths;
    return task;
}

std::shared_ptr<AvScanTask> ChooseCustomScan(HWND parent) {
    TavrixSelectFolderDlg window(parent);
    if (window.DoModal() != IDOK) {
        return {};
    }
    return MakeCustomScanTask(window.SelectedPaths, window.AllFileTypes);
}
