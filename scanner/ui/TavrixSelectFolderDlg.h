// The scan target selection window: drives, folders and files to check, and the
// choice between potentially dangerous and all file types.
//
//   TavrixSelectFolderDlg window(parent);
//   if (window.DoModal() == IDOK) { window.SelectedPaths; window.AllFileTypes; }
//
// SelectedPaths holds each checked subtree once, by its topmost checked entry, sorted
// by UTF-16 code units; it is empty when nothing was checked or the window was closed.
#pragma once

#include "Controls.h"
#include "Dialog.h"
#include "FolderTreeCtrl.h"
#include "ScanTask.h"

#include <memory>
#include <string>
#include <vector>

class TavrixSelectFolderDlg : public CDialog {
public:
    explicit TavrixSelectFolderDlg(HWND parent = nullptr) noexcept;

    CFolderTreeCtrl Tree;
    std::vector<std::wstring> SelectedPaths;
    bool AllFileTypes = false;

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;

private:
    CComboBox fileTypes_;
    CButton startButton_;
    CStatic label_;
};

// The custom scan task of a confirmed selection: type 3 over paths in their order,
// limited to the potentially dangerous extensions unless allFileTypes. Empty when
// paths is empty.
std::shared_ptr<AvScanTask> MakeCustomScanTask(const std::vector<std::wstring>& paths,
                                               bool allFileTypes);

// The main window's custom scan: runs the selection window modally over parent and
// answers the task to run, or an empty pointer when the window was closed without a
// selection.
std::shared_ptr<AvScanTask> ChooseCustomScan(HWND parent);
