#include "TavrixLiveScannerDlg.h"

#include "AboutDlg.h"
#include "MainWindowTexts.h"
#include "MessageBox.h"
#include "ScanProgressDlg.h"
#include "Strings.h"
#include "WindowHandles.h"
#include "resource.h"

#include <utility>

namespace {

constexpr UINT kDroppedNameUnits = 4096;
constexpr UINT kAboutCommand = IDM_ABOUTBOX;

// Both fonts bold, default character set, pitch and family 0x20, the rest zero.
HFONT MakeFont(int height, const wchar_t* face) noexcept {
    return ::CreateFontW(height, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, 0, 0, 0,
                         0x20, face);
}

} // namespace

CTavrixLiveScannerDlg::CTavrixLiveScannerDlg(AvEngineManager& engineManager,
                                             AvQuarantineManager& quarantineManager,
                                             std::wstring basesFolder,
                                             std::vector<std::wstring> names)
    : CDialog(IDD_TAVRIXLIVESCANNER_DIALOG), engine(engineManager), quarantine(quarantineManager),
      bases(std::move(basesFolder)), startNames(std::move(names)),
      icon(::LoadIconW(ResourceInstance(), MAKEINTRESOURCEW(IDR_MAINFRAME))) {}

CTavrixLiveScannerDlg::~CTavrixLiveScannerDlg() = default;

void CTavrixLiveScannerDlg::RequestScan(std::shared_ptr<AvScanTask> task) {
    PendingTask = std::move(task);
    ::PostMessageW(GetSafeHwnd(), WM_RUN_PENDING_SCAN, 0, 0);
}

bool CTavrixLiveScannerDlg::OnMessage(UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result) {
    if (message == WM_RUN_PENDING_SCAN) {
        RunPendingTask();
        result = 0;
        return true;
    }
    return CDialog::OnMessage(message, wparam, lparam, result);
}

BOOL CTavrixLiveScannerDlg::OnInitDialog() {
    if (HMENU menu = ::GetSystemMenu(GetSafeHwnd(), FALSE)) {
        const std::wstring about = Ui::LoadText(IDS_ABOUTBOX);
        if (!about.empty()) {
            ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            ::AppendMenuW(menu, MF_STRING, kAboutCommand, about.c_str());
        }
    }
    SetIcon(icon, true);
    SetIcon(icon, false);
    SetUpControls();

    connections.emplace_back(QuickScanRequested.connect([this] { OnQuickScan(); }));
    connections.emplace_back(FullScanRequested.connect([this] { OnFullScan(); }));
    connections.emplace_back(CustomScanRequested.connect([this] { OnCustomScan(); }));
    connections.emplace_back(RepositoryRequested.connect([this] { OnRepository(); }));
    connections.emplace_back(engine.EngineReady.connect([this](bool ok) { OnEngineReady(ok); }));
    connections.emplace_back(quarantine.Ready.connect([this](bool ok) { OnQuarantineReady(ok); }));

    engine.LoadEngine(bases);
    quarantine.Init();
    if (startNames.empty()) {
        ::PostMessageW(GetSafeHwnd(), WM_RUN_PENDING_SCAN, 0, 0);
    } else {
        ScanDroppedNames(startNames);
    }
    return TRUE;
}

void CTavrixLiveScannerDlg::SetUpControls() {
    SetText(Ui::LoadText(IDS_APP_TITLE));
    SetItemText(IDC_MAIN_SCAN_GROUP, Ui::LoadText(IDS_SYSTEM_SCAN));
    SetItemText(IDC_MAIN_REPOSITORY_GROUP, Ui::LoadText(IDS_RESTORE_POINT));
    buttonFont.reset(MakeFont(18, L"Verdana"));
    titleFont.reset(MakeFont(28, L"Times New Roman"));

    struct ScanButton {
        CDoubleLineTextButton& button;
        int id;
        UINT bitmap;
        UINT caption;
        UINT secondLine;
    };
    const ScanButton scanButtons[] = {
        {quickButton, IDC_MAIN_QUICK_SCAN, IDB_QUICK_SCAN, IDS_QUICK_SCAN,
         IDS_QUICK_SCAN_DESCRIPTION},
        {fullButton, IDC_MAIN_FULL_SCAN, IDB_FULL_SCAN, IDS_FULL_SCAN, IDS_FULL_SCAN_DESCRIPTION},
        {customButton, IDC_MAIN_CUSTOM_SCAN, IDB_CUSTOM_SCAN, IDS_CUSTOM_SCAN,
         IDS_CUSTOM_SCAN_DESCRIPTION},
    };
    for (const ScanButton& b : scanButtons) {
        b.button.Attach(GetSafeHwnd(), b.id);
        b.button.Subclass();
        b.button.SetFont(buttonFont.get());
        b.button.SetTextMode(1);
        b.button.SetBitmaps(b.bitmap, RGB(0, 0, 0));
        b.button.LightenHoverBackground();
        b.button.SetText(Ui::LoadText(b.caption));
        b.button.SetSecondLine(Ui::LoadText(b.secondLine).c_str());
    }
    repositoryButton.Attach(GetSafeHwnd(), IDC_MAIN_REPOSITORY);
    repositoryButton.Subclass();
    repositoryButton.SetTextMode(1);
    repositoryButton.SetBitmaps(IDB_RESTORE, RGB(0, 0, 0));
    repositoryButton.LightenHoverBackground();
    repositoryButton.SetText(Ui::LoadText(IDS_RECOVER_UNTREATED));

    logo.Attach(GetSafeHwnd(), IDC_MAIN_LOGO);
    logo.Subclass();
    logo.SetBitmaps(IDB_LOGO, RGB(0xFF, 0xFF, 0xFF));
    logo.SetPressedStyle(CImageButton::PressedStyle::kNone);
    logo.SizeToContent();
    logo.DrawBorder(false);
    logo.Invalidate();

    SetItemText(IDC_MAIN_TITLE, Ui::LoadText(IDS_APP_TITLE));
    ::SendDlgItemMessageW(GetSafeHwnd(), IDC_MAIN_TITLE, WM_SETFONT,
                          reinterpret_cast<WPARAM>(titleFont.get()), TRUE);
}

void CTavrixLiveScannerDlg::OnEngineReady(bool ok) {
    if (ok) {
        if (const auto core = engine.GetCore()) {
            SetItemText(
                IDC_MAIN_CORE_VERSION,
                Ui::FormatText(IDS_CORE_VERSION, FormatCoreVersion(core->GetCoreVersion())));
            const std::wstring records =
                Ui::FormatText(IDS_RECORDS, static_cast<long long>(core->GetRecordCount()));
            SetItemText(IDC_MAIN_BASE_VERSION, Ui::FormatText(IDS_VIRUS_BASE, records));
            // Bases that load nothing would let every scan pass every file as clean.
            const bool empty = core->GetRecordCount() == 0;
            SetItemText(IDC_MAIN_BASE_WARNING, empty ? Ui::LoadText(IDS_NO_SIGNATURES) : L"");
            ::ShowWindow(GetItem(IDC_MAIN_BASE_WARNING), empty ? SW_SHOWNA : SW_HIDE);
        }
        return;
    }
    for (const int id : {IDC_MAIN_QUICK_SCAN, IDC_MAIN_FULL_SCAN, IDC_MAIN_CUSTOM_SCAN}) {
        ::EnableWindow(GetItem(id), FALSE);
    }
    SetItemText(IDC_MAIN_BASE_VERSION, Ui::FormatText(IDS_VIRUS_BASE, L"????"));
    SetItemText(IDC_MAIN_CORE_VERSION, Ui::FormatText(IDS_CORE_VERSION, L"????"));
    Ui::ShowMessage(GetSafeHwnd(), Ui::LoadText(IDS_ENGINE_LOAD_ERROR), MB_ICONERROR);
}

void CTavrixLiveScannerDlg::OnQuarantineReady(bool ok) {
    if (!ok) {
        ::EnableWindow(GetItem(IDC_MAIN_REPOSITORY), FALSE);
    }
}

void CTavrixLiveScannerDlg::OnQuickScan() {
    RequestScan(engine.MakeQuickScanTask());
}

void CTavrixLiveScannerDlg::OnFullScan() {
    RequestScan(engine.MakeFullScanTask());
}

bool CTavrixLiveScannerDlg::OnCommand(WORD code, WORD id, HWND control) {
    if (code != BN_CLICKED) {
        return CDialog::OnCommand(code, id, control);
    }
    switch (id) {
    case IDC_MAIN_QUICK_SCAN:
        QuickScanRequested();
        return true;
    case IDC_MAIN_FULL_SCAN:
        FullScanRequested();
        return true;
    case IDC_MAIN_CUSTOM_SCAN:
        CustomScanRequested();
        return true;
    case IDC_MAIN_REPOSITORY:
        RepositoryRequested();
        return true;
    default:
        return CDialog::OnCommand(code, id, control);
    }
}

void CTavrixLiveScannerDlg::OnDropFiles(HDROP drop) {
    // The drop handle is the receiver's to free.
    const Tavrix::unique_hdrop owned(drop);
    std::vector<wchar_t> name(kDroppedNameUnits);
    const UINT count = ::DragQueryFileW(drop, 0xFFFFFFFF, name.data(), kDroppedNameUnits);
    if (count == 0) {
        return;
    }
    std::vector<std::wstring> names;
    for (UINT i = 0; i < count; ++i) {
        const UINT length = ::DragQueryFileW(drop, i, name.data(), kDroppedNameUnits);
        if (length != 0) {
            names.emplace_back(name.data(), length);
        }
    }
    ScanDroppedNames(names);
}

void CTavrixLiveScannerDlg::ScanDroppedNames(const std::vector<std::wstring>& names) {
    RequestScan(MakeDropTask(names));
}

void CTavrixLiveScannerDlg::RunPendingTask() {
    if (!PendingTask) {
        return;
    }
    Show(SW_HIDE);
    {
        CScanProgressDlg progress(engine, PendingTask, GetSafeHwnd());
        progress.DoModal();
    }
    Show(SW_SHOW);
}

bool CTavrixLiveScannerDlg::OnSysCommand(UINT command, LPARAM) {
    if ((command & 0xFFF0) != kAboutCommand) {
        return false;
    }
    CAboutDlg about(GetSafeHwnd());
    about.DoModal();
    return true;
}

bool CTavrixLiveScannerDlg::OnPaint() {
    return PaintMinimizedIcon(icon);
}

HICON CTavrixLiveScannerDlg::OnQueryDragIcon() {
    return icon;
}
