/*
 * Wires the dialog to the scan manager before starting the task, so that no early notification is
 * missed. From then on the elapsed timer and the workers' slots feed the controls, and threats
 * that were not cured collect in the untreated list. The end of the scan raises the finished flag,
 * cuts the manager's connections and posts WM_SCAN_COMPLETE, whose handler shows the end state and
 * opens the deletion window. Destroying the window earlier aborts the scan and runs the same end
 * step directly.
 */
#include "ScanProgressDlg.h"

#include "Marshal.h"
#include "MessageBox.h"
#include "ScanProgressTexts.h"
#include "Strings.h"
#include "TavrixLiveDeleteFileDlg.h"
#include "resource.h"

#include <utility>

namespace {

// Shares of the list's client width: the single-precision values, widened.
constexpr double kFileShare = static_cast<double>(0.6f);
// Used for both the virus and the action column, so a client width of 500 splits into 300, 100 and
// 100.
constexpr double kOtherShare = static_cast<double>(0.2f);
constexpr UINT kElapsedPeriodMs = 1000;

// Returns 0 for an unknown type; OnInitDialog then leaves the part of the title after the dash
// empty.
UINT ScanTypeCaption(std::int32_t type) noexcept {
    switch (type) {
    case ScanType::Quick:
        return IDS_QUICK_SCAN;
    case ScanType::Full:
        return IDS_FULL_SCAN;
    case ScanType::Custom:
        return IDS_CUSTOM_SCAN;
    default:
        return 0;
    }
}

} // namespace

// A null task is accepted here and reported by OnInitDialog. stats points into the task, which the
// task member keeps alive; it is initialized from that member, so task must stay declared before
// stats in the class.
CScanProgressDlg::CScanProgressDlg(AvEngineManager& engineManager,
                                   std::shared_ptr<AvScanTask> scanTask, HWND parent)
    : CDialog(IDD_SCAN_PROGRESS, parent), manager(engineManager),
      icon(::LoadIconW(ResourceInstance(), MAKEINTRESOURCEW(IDR_MAINFRAME))),
      task(std::move(scanTask)), stats(task ? &task->stats : nullptr) {}

// Slots still holding the shared state read a null handle from here on instead of a stale one.
CScanProgressDlg::~CScanProgressDlg() {
    state->window = nullptr;
}

// Both messages are posted, not sent, so the worker does not wait for their handlers. This matters
// for WM_SCAN_COMPLETE, whose handler can stay in a modal window for as long as the user likes.
bool CScanProgressDlg::OnMessage(UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result) {
    if (message == WM_SCAN_COMPLETE) {
        ShowEndState();
        result = 0;
        return true;
    }
    if (message == WM_SCAN_OBJECT) {
        WatchObject();
        result = 0;
        return true;
    }
    return CDialog::OnMessage(message, wparam, lparam, result);
}

BOOL CScanProgressDlg::OnInitDialog() {
    SetIcon(icon, true);
    SetIcon(icon, false);
    threats.Attach(GetSafeHwnd(), IDC_PROGRESS_THREAT_LIST);
    progress.Attach(GetSafeHwnd(), IDC_PROGRESS_BAR);

    Bind(GetSafeHwnd());
    constexpr LayoutEdges none = LayoutEdges::None;
    constexpr LayoutEdges right = LayoutEdges::Right;
    constexpr LayoutEdges bottom = LayoutEdges::Bottom;
    constexpr LayoutEdges both = LayoutEdges::RightAndBottom;
    // The first set of edges moves a control, the second stretches it: Pause and Abort follow the
    // bottom right corner, while the threat list grows in both directions.
    const struct {
        int id;
        LayoutEdges move;
        LayoutEdges size;
    } layout[] = {
        {IDC_PROGRESS_BAR, none, right},        {IDC_PROGRESS_PERCENT, right, none},
        {IDC_PROGRESS_OBJECT, none, right},     {IDC_PROGRESS_PROGRESS_GROUP, none, right},
        {IDC_PROGRESS_THREAT_LIST, none, both}, {IDC_PROGRESS_PAUSE, both, none},
        {IDC_PROGRESS_ABORT, both, none},       {IDC_PROGRESS_EXECUTE, bottom, none},
    };
    for (const auto& control : layout) {
        AddControl(GetItem(control.id), control.move, control.size);
    }

    const std::pair<int, UINT> texts[] = {
        {IDC_PROGRESS_STATISTICS_GROUP, IDS_PROGRESS_STATISTICS},
        {IDC_PROGRESS_PROGRESS_GROUP, IDS_PROGRESS_SCAN_PROGRESS},
        {IDC_PROGRESS_EXECUTE, IDS_PROGRESS_EXECUTE},
        {IDC_PROGRESS_PAUSE, IDS_PROGRESS_PAUSE},
        {IDC_PROGRESS_ABORT, IDS_PROGRESS_ABORT},
    };
    for (const auto& [id, text] : texts) {
        SetItemText(id, Ui::LoadText(text));
    }
    const UINT typeName = task ? ScanTypeCaption(task->type) : 0;
    SetText(Ui::LoadText(IDS_APP_TITLE) + L" - " + (typeName ? Ui::LoadText(typeName) : L""));

    progress.SetRange32(0, 100);
    const int width = threats.GetClientRect().right;
    threats.InsertColumn(0, Ui::LoadText(IDS_PROGRESS_FILE_NAME), LVCFMT_LEFT,
                         static_cast<int>(width * kFileShare));
    threats.InsertColumn(1, Ui::LoadText(IDS_PROGRESS_VIRUS_NAME), LVCFMT_LEFT,
                         static_cast<int>(width * kOtherShare));
    threats.InsertColumn(2, Ui::LoadText(IDS_PROGRESS_ACTION), LVCFMT_CENTER,
                         static_cast<int>(width * kOtherShare));

    // Both signals must be connected before AddElapsed(0) below, which fills the statistics block
    // by emitting StatsChanged. The slots read the window and dialog from the state, so these are
    // stored before ConnectToManager.
    elapsedConnection = ElapsedTick.connect([this](int seconds) { AddElapsed(seconds); });
    statsConnection = StatsChanged.connect([this] { RefreshStatistics(); });
    state->window = GetSafeHwnd();
    state->dialog = this;
    ConnectToManager();

    AddElapsed(0);
    SetPercent(0);
    // A null task never reaches StartScan; it gets the same message as a scan that would not
    // start.
    if (!task || !manager.StartScan(task)) {
        Ui::ShowMessage(GetSafeHwnd(), Ui::LoadText(IDS_PROGRESS_START_FAILED), MB_ICONERROR);
        return FALSE;
    }
    return TRUE;
}

// Each slot that needs the shared state holds its own reference to it, so the state survives the
// dialog. The dialog pointer is used only inside the functions handed to SendToWindow, which run
// on the window's thread.
void CScanProgressDlg::ConnectToManager() {
    const std::shared_ptr<WorkerState> s = state;
    CScanProgressDlg* const self = this;
    auto& c = managerConnections;
    c.emplace_back(manager.ScanStarted.connect(
        [s, self] { Ui::SendToWindow(s->window, [self] { self->StartTimer(); }); }));
    // The flag changes before the window is told, so the elapsed timer stops counting even if the
    // button's text follows later.
    c.emplace_back(manager.ScanPaused.connect([s, self] {
        s->paused = true;
        Ui::SendToWindow(s->window, [self] { self->ShowPauseText(true); });
    }));
    c.emplace_back(manager.ScanResumed.connect([s, self] {
        s->paused = false;
        Ui::SendToWindow(s->window, [self] { self->ShowPauseText(false); });
    }));
    // Abort runs on the window's thread: what the workers sent meanwhile is handled here.
    c.emplace_back(manager.AbortPending.connect([] { Ui::DrainMessages(); }));
    c.emplace_back(
        manager.ScanFinished.connect([s](bool completed) { OnScanFinished(s, completed); }));
    // The name is stored before the count rises, so a new count means that a new name is ready.
    // exchange returns the old flag, so only the notification that turns it from false to true
    // posts; a thousand files during one watch cost no further message.
    c.emplace_back(
        manager.ObjectScanned.connect([s](const wchar_t* object, AvCore::ObjectType, bool) {
            {
                std::lock_guard<std::mutex> lock(s->objectMutex);
                s->object.assign(object != nullptr ? object : L"");
            }
            ++s->objectCount;
            HWND window = s->window;
            if (window != nullptr && !s->objectWatched.exchange(true)) {
                ::PostMessageW(window, WM_SCAN_OBJECT, 0, 0);
            }
        }));
    // The threat is passed on by pointer without a copy, which relies on SendToWindow waiting
    // until AddThreatRow has run.
    c.emplace_back(manager.ThreatProcessed.connect(
        [s, self](const AvCore::Threat* threat, bool cured, bool quarantined) {
            if (threat != nullptr) {
                Ui::SendToWindow(s->window, [self, threat, cured, quarantined] {
                    self->AddThreatRow(*threat, cured, quarantined);
                });
            }
        }));
    c.emplace_back(manager.ProgressChanged.connect([s, self](int percent) {
        Ui::SendToWindow(s->window, [self, percent] { self->SetPercent(percent); });
    }));
}

// Runs while the ScanFinished slot is still active, which Boost.Signals2 permits. statsConnection
// is left alone, because the end state and the deletion window still refresh the statistics
// through it.
void CScanProgressDlg::DisconnectFromManager() {
    elapsedConnection.disconnect();
    for (auto& connection : managerConnections) {
        connection.disconnect();
    }
}

// The result is stored before the finished flag, and both before the window hears of the end. The
// timer and the connections go first, then WM_SCAN_COMPLETE is posted. The handle is read once, so
// the send and the post address the same window.
void CScanProgressDlg::OnScanFinished(const std::shared_ptr<WorkerState>& s, bool completed) {
    s->completed = completed;
    s->finished = true;
    HWND window = s->window;
    CScanProgressDlg* const self = s->dialog;
    Ui::SendToWindow(window, [self] {
        self->DisconnectFromManager();
        self->StopTimer();
    });
    if (window != nullptr) {
        ::PostMessageW(window, WM_SCAN_COMPLETE, 0, 0);
    }
}

void CScanProgressDlg::StartTimer() {
    timerId = ::SetTimer(GetSafeHwnd(), kElapsedTimer, kElapsedPeriodMs, nullptr);
}

// May be called repeatedly: both the end of the scan and OnDestroy call it, and a zero timerId
// makes the later call do nothing.
void CScanProgressDlg::StopTimer() {
    if (timerId != 0) {
        ::KillTimer(GetSafeHwnd(), kElapsedTimer);
    }
    timerId = 0;
}

// The button names what a click will do next, so a paused scan shows Continue.
void CScanProgressDlg::ShowPauseText(bool paused) {
    SetItemText(IDC_PROGRESS_PAUSE,
                Ui::LoadText(paused ? IDS_PROGRESS_CONTINUE : IDS_PROGRESS_PAUSE));
}

// Setting a timer with an identifier already in use restarts it, so repeated calls never leave two
// timers running.
void CScanProgressDlg::WatchObject() {
    ShowLatestObject();
    ::SetTimer(GetSafeHwnd(), kObjectTimer, kObjectPeriodMs, nullptr);
}

void CScanProgressDlg::ShowLatestObject() {
    // After the end the line shows the end state.
    if (state->finished) {
        return;
    }
    std::wstring object;
    {
        // Only the copy is made under the lock, so a worker never waits for the control to
        // repaint. The count may still lag behind a name just stored; the next timer tick then
        // merely shows the same name again.
        std::lock_guard<std::mutex> lock(state->objectMutex);
        object = state->object;
        objectShown = state->objectCount;
    }
    SetItemText(IDC_PROGRESS_OBJECT, object);
}

// The row number is kept with each untreated threat so that MarkRowDeleted can find it later. This
// holds because rows are only appended to this list.
void CScanProgressDlg::AddThreatRow(const AvCore::Threat& threat, bool cured, bool quarantined) {
    const int row = threats.GetItemCount();
    threats.InsertItem(row, threat.path);
    threats.SetItemText(row, 1, threat.name);
    threats.SetItemText(row, 2, Ui::LoadText(cured ? IDS_ACTION_CURED : IDS_ACTION_SKIPPED));
    if (!cured) {
        untreated.push_back({row, threat, quarantined});
    }
}

void CScanProgressDlg::SetPercent(int percent) {
    // The cast turns a negative value into a huge one, -1 into 4294967295, so one comparison
    // rejects both ends of the range.
    if (static_cast<unsigned>(percent) > 100) {
        return;
    }
    progress.SetPos(percent);
    SetItemText(IDC_PROGRESS_PERCENT, Ui::Format(L"%i%%", percent));
}

// The sum is updated before StatsChanged, because the rate is computed from it. Passing 0 redraws
// the time and the statistics without adding any time.
void CScanProgressDlg::AddElapsed(int seconds) {
    elapsed += seconds;
    SetItemText(IDC_PROGRESS_ELAPSED, Ui::FormatText(IDS_PROGRESS_ELAPSED, FormatElapsed(elapsed)));
    StatsChanged();
}

void CScanProgressDlg::RefreshStatistics() {
    if (stats == nullptr) {
        return;
    }
    // Read once, so the count and the rate shown agree even while workers raise it. With 250 files
    // after 4 seconds the rate is 62.
    const int checked = stats->checked;
    SetItemText(IDC_PROGRESS_CHECKED, Ui::FormatText(IDS_PROGRESS_CHECKED, checked));
    SetItemText(IDC_PROGRESS_FOUND, Ui::FormatText(IDS_PROGRESS_FOUND, stats->found.load()));
    SetItemText(IDC_PROGRESS_CURED, Ui::FormatText(IDS_PROGRESS_CURED, stats->cured.load()));
    SetItemText(IDC_PROGRESS_DELETED, Ui::FormatText(IDS_PROGRESS_DELETED, stats->deleted.load()));
    SetItemText(IDC_PROGRESS_RATE, Ui::FormatText(IDS_PROGRESS_RATE, ScanRate(checked, elapsed)));
    // Files that could not be scanned get a line of their own, only when there are any.
    const int notScanned = stats->notScanned;
    SetItemText(IDC_PROGRESS_NOT_SCANNED,
                notScanned > 0 ? Ui::FormatText(IDS_PROGRESS_NOT_SCANNED, notScanned) : L"");
}

void CScanProgressDlg::ShowEndState() {
    // Once the window is going, a late end of the scan opens nothing.
    if (closing) {
        return;
    }
    ::KillTimer(GetSafeHwnd(), kObjectTimer);
    SetItemText(IDC_PROGRESS_OBJECT,
                Ui::LoadText(state->completed ? IDS_PROGRESS_FINISHED : IDS_PROGRESS_ABORTED));
    AddElapsed(0);
    ::ShowWindow(GetItem(IDC_PROGRESS_PAUSE), SW_HIDE);
    // The same button now closes the window, since OnCommand ends the dialog once the scan is
    // finished.
    SetItemText(IDC_PROGRESS_ABORT, Ui::LoadText(IDS_PROGRESS_CLOSE));
    ::EnableWindow(GetItem(IDC_PROGRESS_EXECUTE), !untreated.empty());
    OpenDeletionWindow();
}

// The deletion window edits untreated in place, so on return the list holds what is left and
// decides whether Execute stays enabled. The inner block destroys that window before this one is
// shown again.
void CScanProgressDlg::OpenDeletionWindow() {
    if (untreated.empty()) {
        return;
    }
    Show(SW_HIDE);
    {
        TavrixLiveDeleteFileDlg deletion(untreated, GetSafeHwnd());
        boost::signals2::scoped_connection deleted = deletion.FileDeleted.connect(
            [this](const AvCore::Threat*, int row) { MarkRowDeleted(row); });
        deletion.DoModal();
    }
    Show(SW_SHOW);
    ::EnableWindow(GetItem(IDC_PROGRESS_EXECUTE), !untreated.empty());
    StatsChanged();
}

// The row belongs to the threat list, not to untreated. If the threat in row 1 of three was cured,
// untreated holds rows 0 and 2, and deleting its second item marks row 2.
void CScanProgressDlg::MarkRowDeleted(int row) {
    if (row < 0 || row >= threats.GetItemCount()) {
        return;
    }
    threats.SetItemText(row, 2, Ui::LoadText(IDS_ACTION_DELETED));
    if (stats != nullptr) {
        Increment(stats->deleted);
    }
}

void CScanProgressDlg::AskToAbort() {
    const int answer = Ui::ShowMessage(GetSafeHwnd(), Ui::LoadText(IDS_PROGRESS_ABORT_QUESTION),
                                       MB_ICONQUESTION | MB_YESNO);
    if (answer == IDYES) {
        manager.Abort();
    }
}

bool CScanProgressDlg::OnCommand(WORD code, WORD id, HWND control) {
    if (code != BN_CLICKED) {
        return CDialog::OnCommand(code, id, control);
    }
    switch (id) {
    case IDC_PROGRESS_PAUSE:
        // The paused flag is not touched here; it and the button's text change when the manager
        // reports the pause or the resumption.
        manager.SetPaused(!state->paused);
        return true;
    case IDC_PROGRESS_ABORT:
        if (state->finished) {
            EndDialog(IDOK);
        } else {
            AskToAbort();
        }
        return true;
    case IDC_PROGRESS_EXECUTE:
        OpenDeletionWindow();
        return true;
    default:
        return CDialog::OnCommand(code, id, control);
    }
}

void CScanProgressDlg::OnTimer(UINT_PTR id) {
    // The timer keeps firing during a pause, but its ticks are dropped, so paused time is not
    // counted.
    if (id == kElapsedTimer && !state->paused) {
        ElapsedTick(1);
    } else if (id == kObjectTimer) {
        if (state->finished) {
            ::KillTimer(GetSafeHwnd(), kObjectTimer);
            return;
        }
        if (state->objectCount != objectShown) {
            ShowLatestObject();
            return;
        }
        // The name stood still for a period: the next change posts WM_SCAN_OBJECT again.
        ::KillTimer(GetSafeHwnd(), kObjectTimer);
        // The count is compared again after the flag is cleared, because a worker may have stored
        // a name in between and, finding the flag set, posted nothing. If 7 was shown and the
        // count became 8 just then, the second comparison resumes the watch. The exchange lets
        // either the worker or the window take it up, not both.
        state->objectWatched = false;
        if (state->objectCount != objectShown && !state->objectWatched.exchange(true)) {
            WatchObject();
        }
    }
}

void CScanProgressDlg::OnDestroy() {
    // Set first, because Abort can drain messages through AbortPending, and a WM_SCAN_COMPLETE
    // handled then must not open the deletion window. The handle is cleared last, since
    // OnScanFinished still needs it.
    closing = true;
    if (!state->finished) {
        manager.Abort();
        OnScanFinished(state, false);
    }
    StopTimer();
    ::KillTimer(GetSafeHwnd(), kObjectTimer);
    state->window = nullptr;
}

// The file name column takes what the other two leave: 700 pixels with two columns of 100 give it
// 500. The check covers size messages that arrive before OnInitDialog has attached the list.
void CScanProgressDlg::Relayout() {
    FormLayout::Relayout();
    if (IsBound() && threats) {
        threats.SetColumnWidth(0, threats.GetClientRect().right - threats.GetColumnWidth(1) -
                                      threats.GetColumnWidth(2));
    }
}

void CScanProgressDlg::OnSize(UINT, int, int) {
    LayoutSize();
}

void CScanProgressDlg::OnSizing(UINT, RECT& rect) {
    LayoutSizing(rect);
}

bool CScanProgressDlg::OnPaint() {
    return PaintMinimizedIcon(icon);
}

// Icons from LoadIconW are shared, so the dialog never destroys this one.
HICON CScanProgressDlg::OnQueryDragIcon() {
    return icon;
}
