// The application object: CWinApp holds what the program's start needs (the settings
// key, the main window), CTavrixLiveScannerApp prepares the common controls and runs
// one modal main window.
//
// The framework knows no window of the program: the main window comes from a factory
// that the program's entry point passes in.
//
//     int WINAPI wWinMain(...) {
//         CTavrixLiveScannerApp app([] { return std::make_unique<CTavrixLiveScannerDlg>(); });
//         return app.Run();
//     }
#pragma once

#include "Dialog.h"

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

class CWinApp {
public:
    CWinApp() = default;
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;
    virtual ~CWinApp() = default;

    // The program's start; false ends the program without a message loop of its own.
    virtual bool InitInstance() { return true; }
    // InitInstance, and the exit code of the program (0; nothing runs afterwards).
    int Run() noexcept;

    // The settings key: "Software\<company>\<application>" below HKEY_CURRENT_USER.
    // Nothing is read or written under it.
    void SetRegistryKey(const std::wstring& company);
    const std::wstring& GetRegistryKey() const noexcept { return registryKey_; }

    CDialog* GetMainWnd() const noexcept { return mainWindow_; }

protected:
    void SetMainWnd(CDialog* window) noexcept { mainWindow_ = window; }

private:
    std::wstring registryKey_;
    CDialog* mainWindow_ = nullptr;
};

class CTavrixLiveScannerApp : public CWinApp {
public:
    using MainWindowFactory = std::function<std::unique_ptr<CDialog>()>;

    explicit CTavrixLiveScannerApp(MainWindowFactory makeMainWindow)
        : makeMainWindow_(std::move(makeMainWindow)) {}

    // Common controls (all classes of mask 0xFF), the settings key, the main window
    // run modally and destroyed; returns false.
    bool InitInstance() override;

    // What the main window's DoModal answered; 0 before it ran, -1 when it failed.
    INT_PTR GetMainWindowResult() const noexcept { return mainResult_; }

private:
    MainWindowFactory makeMainWindow_;
    INT_PTR mainResult_ = 0;
};
