// The main window's file repository request. The file repository window runs here
// modally.
#include "TavrixLiveScannerDlg.h"

void CTavrixLiveScannerDlg::OnRepository() {}
