/*
 * Starts the program: Run calls the virtual InitInstance, which sets up the common controls,
 * derives the settings key from the executable's name and runs the factory's window until it
 * closes.
 */
#include "App.h"

#include <commctrl.h>

int CWinApp::Run() noexcept {
    try {
        InitInstance();
    } catch (...) {
        // Reached only by an exception; InitInstance's false still ends in 0.
        return 1;
    }
    return 0;
}

void CWinApp::SetRegistryKey(const std::wstring& company) {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    // A path that fills the buffer may be cut off, so it gives an empty name; C:\Tools\scan.exe
    // gives scan.
    std::wstring application(path, length < MAX_PATH ? length : 0);
    const size_t slash = application.find_last_of(L"\\/");
    if (slash != std::wstring::npos) {
        application.erase(0, slash + 1);
    }
    const size_t dot = application.find_last_of(L'.');
    if (dot != std::wstring::npos) {
        application.erase(dot);
    }
    registryKey_ = L"Software\\" + company + L"\\" + application;
}

bool CTavrixLiveScannerApp::InitInstance() {
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = 8;
    controls.dwICC = 0xFF;
    ::InitCommonControlsEx(&controls);

    CWinApp::InitInstance();
    SetRegistryKey(L"Local AppWizard-Generated Applications");

    if (makeMainWindow_) {
        std::unique_ptr<CDialog> window = makeMainWindow_();
        if (window) {
            SetMainWnd(window.get());
            mainResult_ = window->DoModal();
            SetMainWnd(nullptr);
        }
    }
    return false;
}
