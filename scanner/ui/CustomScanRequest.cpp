// The main window's custom scan request. The scan target selection window runs here
// modally; a confirmed selection becomes the pending task through RequestScan.
#include "TavrixLiveScannerDlg.h"

void CTavrixLiveScannerDlg::OnCustomScan() {}
