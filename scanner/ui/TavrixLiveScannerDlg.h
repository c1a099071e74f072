// The main window: loads the engine and the quarantine store at start-up and shows
// the engine's version and base size; starts quick, full and custom scans (and scans
// of files dropped onto it, or named on the command line) in the scan progress window,
// hiding itself meanwhile; opens the file repository window. A click on a button only emits its
// request signal; the window's own handlers are connected to them at initialisation.
#pragma once

#include "AvEngineManager.h"
#include "AvQuarantineManager.h"
#include "BasesFolder.h"
#include "DoubleLineTextButton.h"
#include "Dialog.h"
#include "Handles.h"
#include "ScanTask.h"

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include <memory>
#include <string>
#include <vector>

// Posted to run PendingTask once the request that set it has returned.
constexpr UINT WM_RUN_PENDING_SCAN = WM_USER + 123;

class CTavrixLiveScannerDlg : public CDialog {
public:
    // The engine is loaded from basesFolder ("Bases" beside the program by default).
    // startNames (the command line's paths) are scanned once the window shows, as a
    // drop of them would be.
    CTavrixLiveScannerDlg(AvEngineManager& engine, AvQuarantineManager& quarantine,
                          std::wstring basesFolder = GetBasesFolder(),
                          std::vector<std::wstring> startNames = {});
    ~CTavrixLiveScannerDlg() override;

    boost::signals2::signal<void()> QuickScanRequested;
    boost::signals2::signal<void()> FullScanRequested;
    boost::signals2::signal<void()> CustomScanRequested;
    boost::signals2::signal<void()> RepositoryRequested;

    // The task the next WM_RUN_PENDING_SCAN runs; replaced by every request.
    std::shared_ptr<AvScanTask> PendingTask;

    // Makes task the pending one and posts WM_RUN_PENDING_SCAN (an empty task runs
    // nothing).
    void RequestScan(std::shared_ptr<AvScanTask> task);

    AvEngineManager& GetEngineManager() const noexcept { return engine; }

protected:
    bool OnMessage(UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result) override;
    BOOL OnInitDialog() override;
    bool OnCommand(WORD code, WORD id, HWND control) override;
    void OnDropFiles(HDROP drop) override;
    bool OnSysCommand(UINT command, LPARAM lparam) override;
    bool OnPaint() override;
    HICON OnQueryDragIcon() override;

private:
    void SetUpControls();
    void OnEngineReady(bool ok);
    void OnQuarantineReady(bool ok);
    void OnQuickScan();
    void OnFullScan();
    // The target selection window plugs in here (CustomScanRequest.cpp).
    void OnCustomScan();
    // The file repository window plugs in here (RepositoryRequest.cpp).
    void OnRepository();
    void RunPendingTask();
    // The custom scan of dropped names, in their order.
    void ScanDroppedNames(const std::vector<std::wstring>& names);

    AvEngineManager& engine;
    AvQuarantineManager& quarantine;
    std::wstring bases;
    std::vector<std::wstring> startNames;
    HICON icon;
    Tavrix::unique_hfont buttonFont;
    Tavrix::unique_hfont titleFont;
    CDoubleLineTextButton quickButton;
    CDoubleLineTextButton fullButton;
    CDoubleLineTextButton customButton;
    CDoubleLineTextButton repositoryButton;
    CDoubleLineTextButton logo;

    // Connections last, so that they go first.
    std::vector<boost::signals2::scoped_connection> connections;
};
