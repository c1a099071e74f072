#include "AboutDlg.h"

#include "FileVersionInfo.h"
#include "Strings.h"

#include "resource.h"

CAboutDlg::CAboutDlg(HWND parent) : CDialog(IDD_ABOUTBOX, parent) {}

BOOL CAboutDlg::OnInitDialog() {
    SetText(Ui::LoadText(IDS_APP_TITLE));

    std::wstring version = L"1.0";
    wchar_t path[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    CFileVersionInfo info;
    if (length > 0 && length < MAX_PATH && info.Create(std::wstring(path, length))) {
        version = info.GetProductVersion();
    }
    SetItemText(IDC_ABOUT_VERSION, Ui::FormatText(IDS_ABOUT_VERSION, version));

    const std::wstring address = Ui::LoadText(IDS_WEB_ADDRESS);
    if (link_.Attach(GetSafeHwnd(), IDC_ABOUT_LINK) && ::IsWindow(link_.GetSafeHwnd())) {
        link_.Subclass();
        link_.SetText(address);
        link_.SetURL(address);
        link_.SetUnderline(CLinkLabel::kUnderlineAlways);
    }
    return TRUE;
}
