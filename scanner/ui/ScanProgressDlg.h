// The scan progress window: runs one scan task through the scan manager and shows its
// progress, statistics and threats; Pause/Continue and Abort while it runs, Close
// afterwards; opens the deletion window while threats remain untreated.
//
// The manager's notifications arrive on its worker threads. Their slots change the
// window only through messages to the window's thread (Ui::SendToWindow, which waits),
// and they share with the window nothing but a small state that outlives it, so a
// notification still in flight when the window goes never touches a destroyed object.
// The object being scanned changes with every file: its slot only stores the name, and
// posts WM_SCAN_OBJECT when the window is not watching the name already. The window
// then shows the latest name every kObjectPeriodMs until it stops changing, so a fast
// scan is not held up by a message and a repaint per file.
#pragma once

#include "AvEngineManager.h"
#include "Controls.h"
#include "Dialog.h"
#include "FormLayout.h"
#include "UntreatedFiles.h"

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Posted by the end of a scan; handled on the window's thread.
constexpr UINT WM_SCAN_COMPLETE = WM_USER + 100;
// Posted when the object being scanned changed while the window was not watching it.
constexpr UINT WM_SCAN_OBJECT = WM_APP + 1;

class CScanProgressDlg : public CDialog, public FormLayout {
public:
    static constexpr UINT_PTR kElapsedTimer = 1234;
    // Shows the latest object name while it keeps changing.
    static constexpr UINT_PTR kObjectTimer = 1235;
    static constexpr UINT kObjectPeriodMs = 250;

    CScanProgressDlg(AvEngineManager& manager, std::shared_ptr<AvScanTask> task, HWND parent);
    ~CScanProgressDlg() override;

    // Seconds to add to the elapsed time (the one-second timer emits 1).
    boost::signals2::signal<void(int seconds)> ElapsedTick;
    // The statistics block is to be shown afresh.
    boost::signals2::signal<void()> StatsChanged;

    const UntreatedList& GetUntreated() const noexcept { return untreated; }
    int GetElapsed() const noexcept { return elapsed; }

    void Relayout() override;

protected:
    bool OnMessage(UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result) override;
    BOOL OnInitDialog() override;
    bool OnCommand(WORD code, WORD id, HWND control) override;
    void OnTimer(UINT_PTR id) override;
    void OnDestroy() override;
    void OnSize(UINT type, int width, int height) override;
    void OnSizing(UINT edge, RECT& rect) override;
    bool OnPaint() override;
    HICON OnQueryDragIcon() override;

private:
    // What the worker threads' slots read and write: alive as long as a slot runs.
    struct WorkerState {
        std::atomic<HWND> window{nullptr};
        std::atomic<bool> paused{false};
        std::atomic<bool> finished{false};
        std::atomic<bool> completed{true};
        // The latest object reported, counted, and whether the window watches it.
        std::mutex objectMutex;
        std::wstring object;
        std::atomic<std::uint32_t> objectCount{0};
        std::atomic<bool> objectWatched{false};
        CScanProgressDlg* dialog = nullptr; // touched on the window's thread only
    };

    void ConnectToManager();
    void DisconnectFromManager();
    // The slots' work on the window's thread.
    void StartTimer();
    void StopTimer();
    void ShowPauseText(bool paused);
    void WatchObject();
    void ShowLatestObject();
    void AddThreatRow(const AvCore::Threat& threat, bool cured, bool quarantined);
    void SetPercent(int percent);
    // ScanFinished, on the worker thread, or on the window's thread when it is destroyed.
    static void OnScanFinished(const std::shared_ptr<WorkerState>& state, bool completed);

    void AddElapsed(int seconds);
    void RefreshStatistics();
    void ShowEndState();
    void OpenDeletionWindow();
    void MarkRowDeleted(int row);
    void AskToAbort();

    AvEngineManager& manager;
    HICON icon;
    UntreatedList untreated;
    UINT_PTR timerId = 0;
    int elapsed = 0;
    bool closing = false;          // WM_DESTROY has begun
    std::uint32_t objectShown = 0; // objectCount when the line was last set
    std::shared_ptr<AvScanTask> task;
    ScanStatistics* stats;
    std::shared_ptr<WorkerState> state = std::make_shared<WorkerState>();

    CListCtrl threats;
    CProgressCtrl progress;

    // Connections last, so that they go first.
    boost::signals2::scoped_connection elapsedConnection;
    boost::signals2::scoped_connection statsConnection;
    std::vector<boost::signals2::scoped_connection> managerConnections;
};
