// The main window run modally on the test's thread while a driver works it from a
// second thread; the task it was left holding is kept for the test.
#pragma once

#include "ScanWindowsFixture.h"
#include "TavrixLiveScannerDlg.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class MainWindowFixture : public ScanWindowsTest {
protected:
    void Run(const std::function<void(HWND main, DWORD ui)>& driver,
             std::vector<std::wstring> startNames = {}) {
        // Started with names, the main window hides at once behind its scan.
        const bool opensWithAScan = !startNames.empty();
        CTavrixLiveScannerDlg main(engine, AvQuarantineManager::Instance(), bases,
                                   std::move(startNames));
        ScanWindows::RunWithDriver([&] { main.DoModal(); },
                                   [&](DWORD ui) {
                                       HWND window =
                                           opensWithAScan
                                               ? ScanOwner(ui)
                                               : ScanWindows::WaitForDialog(ui, IDC_MAIN_TITLE);
                                       ASSERT_NE(window, nullptr);
                                       driver(window, ui);
                                   });
        pending = main.PendingTask;
    }

    std::shared_ptr<AvScanTask> pending;

private:
    // The main window, as the owner of the scan progress window it opened.
    static HWND ScanOwner(DWORD ui) {
        HWND progress = ScanWindows::WaitForDialog(ui, IDC_PROGRESS_THREAT_LIST);
        return progress != nullptr ? ::GetWindow(progress, GW_OWNER) : nullptr;
    }
};
