#include "MenuAnswer.h"

#include "WindowTest.h"

#include <chrono>
#include <cwchar>
#include <utility>

namespace {

BOOL CALLBACK TakeMenu(HWND window, LPARAM out) noexcept {
    wchar_t name[16] = {};
    DWORD process = 0;
    ::GetWindowThreadProcessId(window, &process);
    if (process == ::GetCurrentProcessId() && ::IsWindowVisible(window) &&
        ::GetClassNameW(window, name, 16) > 0 && wcscmp(name, L"#32768") == 0) {
        *reinterpret_cast<HWND*>(out) = window;
        return FALSE;
    }
    return TRUE;
}

// A visible popup menu window of this process, or null.
HWND FindMenu() noexcept {
    HWND found = nullptr;
    ::EnumWindows(TakeMenu, reinterpret_cast<LPARAM>(&found));
    return found;
}

} // namespace

MenuAnswer::MenuAnswer(std::vector<WORD> keys, std::string state)
    : keys_(std::move(keys)), state_(std::move(state)), thread_([this] { Run(); }) {}

MenuAnswer::~MenuAnswer() {
    stop_ = true;
    thread_.join();
}

void MenuAnswer::Run() noexcept {
    // Bounded: a menu that opens shows within this time of its request.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!stop_ && std::chrono::steady_clock::now() < deadline) {
        if (HWND menu = FindMenu()) {
            if (!state_.empty()) {
                try {
                    WindowTest::Screenshot(menu, state_);
                } catch (...) {
                }
            }
            ++seen_;
            for (WORD key : keys_) {
                ::PostMessageW(menu, WM_KEYDOWN, key, 0);
            }
            return;
        }
        // Polling the window list: there is no event to wait on for another thread's menu.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}
