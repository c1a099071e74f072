// The main window's template in a dialog that does nothing: the start-up benchmark's
// measure of what showing the window costs by itself.
#include "resource.h"

#include <windows.h>

#include <commctrl.h>

namespace {

INT_PTR CALLBACK BareProc(HWND window, UINT message, WPARAM wparam, LPARAM) noexcept {
    if (message == WM_INITDIALOG) {
        return TRUE;
    }
    if (message == WM_CLOSE || (message == WM_COMMAND && LOWORD(wparam) == IDCANCEL)) {
        ::EndDialog(window, IDCANCEL);
        return TRUE;
    }
    return FALSE;
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    INITCOMMONCONTROLSEX controls{sizeof(controls), 0xFF};
    ::InitCommonControlsEx(&controls);
    ::DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_TAVRIXLIVESCANNER_DIALOG), nullptr, BareProc,
                      0);
    return 0;
}
