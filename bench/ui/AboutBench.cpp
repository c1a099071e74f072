// The cost of the About window: create, lay out, paint and destroy it 100 times, against
// a bare CreateDialogParamW of the same template doing the same, in interleaved rounds.
// Needs a display (bench/ui/run starts one). Prints figure lines. With --smoke: three
// windows, one round, only to show that it works.
#include "AboutDlg.h"

#include "resource.h"

#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int kWindows = 100;
int kRounds = 7;

void Pump() {
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

// Shows, paints and destroys a dialog that was just made.
void Cycle(HWND window) {
    ::ShowWindow(window, SW_SHOW);
    ::UpdateWindow(window);
    Pump();
    ::DestroyWindow(window);
    Pump();
}

INT_PTR CALLBACK Bare(HWND, UINT message, WPARAM, LPARAM) {
    return message == WM_INITDIALOG ? TRUE : FALSE;
}

double AboutRound() {
    const auto start = Clock::now();
    for (int i = 0; i < kWindows; ++i) {
        CAboutDlg about;
        if (!about.Create()) {
            std::fprintf(stderr, "the About window could not be made\n");
            return -1;
        }
        Cycle(about.GetSafeHwnd());
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double BareRound() {
    const auto start = Clock::now();
    for (int i = 0; i < kWindows; ++i) {
        HWND window = ::CreateDialogParamW(::GetModuleHandleW(nullptr),
                                           MAKEINTRESOURCEW(IDD_ABOUTBOX), nullptr, Bare, 0);
        if (window == nullptr) {
            std::fprintf(stderr, "the bare dialog could not be made\n");
            return -1;
        }
        Cycle(window);
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--smoke") == 0) {
        kWindows = 3;
        kRounds = 1;
    }
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof(controls);
    controls.dwICC = 0xFF;
    ::InitCommonControlsEx(&controls);
    // One of each first, so that loading libraries and fonts is not timed.
    if (AboutRound() < 0 || BareRound() < 0) {
        return 1;
    }
    std::vector<double> about;
    std::vector<double> bare;
    for (int round = 0; round < kRounds; ++round) {
        about.push_back(AboutRound());
        bare.push_back(BareRound());
        if (about.back() < 0 || bare.back() < 0) {
            return 1;
        }
    }
    // The median round of each, measured side by side.
    std::sort(about.begin(), about.end());
    std::sort(bare.begin(), bare.end());
    const double a = about[kRounds / 2];
    const double b = bare[kRounds / 2];
    std::printf("about-window-%d-cycles: %.1f ms\n", kWindows, a);
    std::printf("bare-dialog-%d-cycles: %.1f ms\n", kWindows, b);
    std::printf("about-over-bare: %.2f x\n", a / b);
    return 0;
}
