/*
 * Times pairs of window operations in one process and prints the figures. SideBySide alternates
 * the two, so a slow spell of the machine tends to touch both, and Pump empties the message queue
 * between them. BareHost supplies a plain control to compare with. SmokeRun lowers the shared
 * kRounds and so has to be called before SideBySide. Pump sees only the calling thread's messages,
 * so windows and measurements belong on one thread.
 */
#include "WindowBench.h"

#include <commctrl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace WindowBench {

void InitControls() {
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;
    controls.dwICC = 0xFF;
    ::InitCommonControlsEx(&controls);
}

double Milliseconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

std::pair<double, double> SideBySide(const std::function<void()>& prepareFirst,
                                     const std::function<void()>& first,
                                     const std::function<void()>& prepareSecond,
                                     const std::function<void()>& second) {
    std::vector<double> a;
    std::vector<double> b;
    for (int round = 0; round < kRounds; ++round) {
        prepareFirst();
        a.push_back(Milliseconds(first));
        // Messages posted by the measured work are dispatched here, outside either timing.
        Pump();
        prepareSecond();
        b.push_back(Milliseconds(second));
        Pump();
    }
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    // The middle of the sorted times, index 2 of 5 or index 0 of 1, so a single outlier does not
    // count. kRounds must be at least 1.
    return {a[a.size() / 2], b[b.size() / 2]};
}

void Pump() {
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

BareHost::BareHost(const wchar_t* className, DWORD style, int width, int height) {
    // The rectangle grows outwards from the client size, so left and top turn negative and the
    // window's width is right minus left.
    RECT frame{0, 0, width, height};
    ::AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
    frame_ = ::CreateWindowExW(0, L"Static", L"bare", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                               frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                               nullptr, nullptr);
    control_ = ::CreateWindowExW(0, className, L"", WS_CHILD | WS_VISIBLE | WS_BORDER | style, 0, 0,
                                 width, height, frame_, nullptr, nullptr, nullptr);
    Pump();
}

// Destroying the frame also destroys the control, its child.
BareHost::~BareHost() {
    ::DestroyWindow(frame_);
}

void Print(const char* figure, double value, const char* unit) {
    std::printf("%s: %.2f %s\n", figure, value, unit);
    std::fflush(stdout);
}

void Print(const std::string& figure, double value, const char* unit) {
    Print(figure.c_str(), value, unit);
}

bool SmokeRun(int argc, char** argv) {
    const bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
    if (smoke) {
        kRounds = 1;
    }
    return smoke;
}

} // namespace WindowBench
