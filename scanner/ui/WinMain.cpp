// TavrixLiveScanner.exe: the application runs the main window modally; when it has
// closed, the scan, the store and the engine are let go in that order, before the
// program returns, rather than by the destruction of static objects. Paths on the
// command line are a custom scan, started as the main window shows.
#include "AvEngineManager.h"
#include "AvQuarantineManager.h"
#include "BasesFolder.h"
#include "CommandLinePaths.h"
#include "ScannerSession.h"
#include "TavrixLiveScannerDlg.h"

#include "App.h"

#include <windows.h>

#include <memory>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    AvEngineManager& engine = AvEngineManager::Instance();
    AvQuarantineManager& quarantine = AvQuarantineManager::Instance();
    int status = 0;
    {
        CTavrixLiveScannerApp app([&engine, &quarantine]() -> std::unique_ptr<CDialog> {
            return std::make_unique<CTavrixLiveScannerDlg>(engine, quarantine, GetBasesFolder(),
                                                           CommandLinePaths(::GetCommandLineW()));
        });
        status = app.Run();
    }
    EndScannerSession(engine, quarantine);
    return status;
}
