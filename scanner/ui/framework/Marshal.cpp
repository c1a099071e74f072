/*
 * Carries a std::function to a window's thread as a pointer in the lparam of a registered message,
 * with wparam telling who owns it. A sent call stays the property of the blocked sender, while a
 * posted one belongs to the message once queued, so RunMarshalledCall frees it after running it,
 * or DiscardMarshalledCalls frees it unrun. An answer of 1 means that the call ran without
 * throwing.
 */
#include "Marshal.h"

namespace Ui {

namespace {

constexpr WPARAM kSent = 0;
constexpr WPARAM kPosted = 1;

} // namespace

UINT MarshalledCallMessage() noexcept {
    static const UINT message = ::RegisterWindowMessageW(L"Tavrix.Ui.MarshalledCall");
    return message;
}

bool SendToWindow(HWND window, const std::function<void()>& call) noexcept {
    if (window == nullptr || !call || !::IsWindow(window)) {
        return false;
    }
    DWORD_PTR answer = 0;
    const LRESULT sent =
        ::SendMessageTimeoutW(window, MarshalledCallMessage(), kSent,
                              reinterpret_cast<LPARAM>(const_cast<std::function<void()>*>(&call)),
                              SMTO_NORMAL, INFINITE, &answer);
    return sent != 0 && answer == 1;
}

bool PostToWindow(HWND window, std::function<void()> call) noexcept {
    if (window == nullptr || !call) {
        return false;
    }
    try {
        auto owned = std::make_unique<std::function<void()>>(std::move(call));
        if (::PostMessageW(window, MarshalledCallMessage(), kPosted,
                           reinterpret_cast<LPARAM>(owned.get())) == 0) {
            return false;
        }
        // The queue owns the call only after PostMessageW succeeded; on a failure the unique_ptr
        // still frees it.
        owned.release();
        return true;
    } catch (...) {
        return false;
    }
}

void DrainMessages() noexcept {
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != 0) {
        if (message.message == WM_QUIT) {
            ::PostQuitMessage(static_cast<int>(message.wParam));
            return;
        }
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

bool RunMarshalledCall(UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result) noexcept {
    if (message != MarshalledCallMessage() || lparam == 0) {
        return false;
    }
    auto* call = reinterpret_cast<std::function<void()>*>(lparam);
    // Ownership is taken before the call runs, so a posted function is freed even when it throws.
    std::unique_ptr<std::function<void()>> owned(wparam == kPosted ? call : nullptr);
    try {
        (*call)();
        result = 1;
    } catch (...) {
        result = 0;
    }
    return true;
}

// PeekMessageW sees only the calling thread's messages, so this has to run on the window's own
// thread.
void DiscardMarshalledCalls(HWND window) noexcept {
    const UINT id = MarshalledCallMessage();
    MSG message;
    while (::PeekMessageW(&message, window, id, id, PM_REMOVE) != 0) {
        if (message.wParam == kPosted) {
            delete reinterpret_cast<std::function<void()>*>(message.lParam);
        }
    }
}

} // namespace Ui
