// The main window's file repository request. The file repository window runs here
// modally.
#include "TavrixLiveScannerDlg.h"

#include "TavrixLiveFileRepositoryDlg.h"

void CTavrixLiveScannerDlg::OnRepository() {
    TavrixLiveFileRepositoryDlg window(GetSafeHwnd());
    window.DoModal();
}
