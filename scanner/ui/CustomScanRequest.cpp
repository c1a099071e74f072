// The main window's custom scan request. The scan target selection window runs here
// modally; a confirmed selection becomes the pending task through RequestScan, and a
// cancelled or empty one leaves PendingTask as it was.
#include "TavrixLiveScannerDlg.h"

#include "TavrixSelectFolderDlg.h"

void CTavrixLiveScannerDlg::OnCustomScan() {
    if (auto task = ChooseCustomScan(GetSafeHwnd())) {
        RequestScan(std::move(task));
    }
}
