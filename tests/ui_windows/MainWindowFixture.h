// The main window run modally on the test's thread while a driver works it from a
// second thread; the task it was left holding is kept for the test.
#pragma once

#include "ScanWindowsFixture.h"
#include "TavrixLiveScannerDlg.h"

#include <functional>
#include <memory>

class MainWindowFixture : public ScanWindowsTest {
protected:
    void Run(const std::function<void(HWND main, DWORD ui)>& driver) {
        CTavrixLiveScannerDlg main(engine, AvQuarantineManager::Instance(), bases);
        ScanWindows::RunWithDriver([&] { main.DoModal(); },
                                   [&](DWORD ui) {
                                       HWND window = ScanWindows::WaitForDialog(ui, IDC_MAIN_TITLE);
                                       ASSERT_NE(window, nullptr);
                                       driver(window, ui);
                                   });
        pending = main.PendingTask;
    }

    std::shared_ptr<AvScanTask> pending;
};
