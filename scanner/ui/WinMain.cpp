// TavrixLiveScanner.exe: the application runs the main window modally; when it has
// closed, the scan, the store and the engine are let go in that order, before the
// program returns, rather than by the destruction of static objects. Paths on the
// command line are a custom scan, started as the main window shows; programs started
// with paths at the same moment (Explorer's verb on several items) make one scan.
#include "AvEngineManager.h"
#include "AvQuarantineManager.h"
#include "BasesFolder.h"
#include "CommandLinePaths.h"
#include "PathCollector.h"
#include "ScannerSession.h"
#include "TavrixLiveScannerDlg.h"
#include "ThreadStack.h"

#include "App.h"

#include <windows.h>

#include <chrono>
#include <memory>
#include <utility>
#include <vector>

namespace {

// Explorer starts its verb for each selected item within moments of the first.
constexpr std::chrono::milliseconds kGatherQuiet{500};
constexpr std::chrono::milliseconds kGatherLongest{5000};

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    Tavrix::ReleaseUnusedStack();
    std::vector<std::wstring> paths = CommandLinePaths(::GetCommandLineW());
    if (!paths.empty()) {
        CPathCollector collector;
        if (!collector.Open(paths)) {
            return 0;
        }
        paths = collector.Gather(kGatherQuiet, kGatherLongest);
    }
    AvEngineManager& engine = AvEngineManager::Instance();
    AvQuarantineManager& quarantine = AvQuarantineManager::Instance();
    int status = 0;
    {
        CTavrixLiveScannerApp app([&engine, &quarantine, &paths]() -> std::unique_ptr<CDialog> {
            return std::make_unique<CTavrixLiveScannerDlg>(engine, quarantine, GetBasesFolder(),
                                                           std::move(paths));
        });
        status = app.Run();
    }
    EndScannerSession(engine, quarantine);
    return status;
}
