// Subclassing of CWindow on real controls: what the wrapper sees, the procedure put
// back, letting go from inside its own handling and taking over again, and another
// procedure put above ours.
#include "Window.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Counts the WM_SETTEXT it sees; can let go of its window while handling one.
class Watcher : public CWindow {
public:
    int texts = 0;
    bool letGoOnText = false;

protected:
    LRESULT WindowProc(UINT message, WPARAM wparam, LPARAM lparam) override {
        if (message == WM_SETTEXT) {
            ++texts;
            if (letGoOnText) {
                Unsubclass();
            }
        }
        return DefaultProc(message, wparam, lparam);
    }
};

WNDPROC g_below = nullptr;
int g_aboveTexts = 0;

LRESULT CALLBACK Above(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_SETTEXT) {
        ++g_aboveTexts;
    }
    return ::CallWindowProcW(g_below, window, message, wparam, lparam);
}

WNDPROC ProcedureOf(HWND window) {
    return reinterpret_cast<WNDPROC>(::GetWindowLongPtrW(window, GWLP_WNDPROC));
}

struct StaticWindow {
    HWND window = ::CreateWindowExW(0, L"Static", L"", WS_POPUP, 0, 0, 50, 20, nullptr, nullptr,
                                    nullptr, nullptr);
    ~StaticWindow() {
        if (::IsWindow(window)) {
            ::DestroyWindow(window);
        }
    }
};

std::wstring TextOf(HWND window) {
    wchar_t text[64] = {};
    ::GetWindowTextW(window, text, 64);
    return text;
}

} // namespace

TEST(Subclass, TheWrapperSeesMessagesUntilItLetsGoAndTheProcedureIsPutBack) {
    StaticWindow host;
    const WNDPROC original = ProcedureOf(host.window);
    Watcher watcher;
    watcher.Attach(host.window);
    ASSERT_TRUE(watcher.Subclass());
    EXPECT_NE(ProcedureOf(host.window), original);
    ::SetWindowTextW(host.window, L"one");
    EXPECT_EQ(watcher.texts, 1);
    EXPECT_EQ(TextOf(host.window), L"one");

    // Letting go from inside its own handling, and taking over again.
    watcher.letGoOnText = true;
    ::SetWindowTextW(host.window, L"two");
    EXPECT_FALSE(watcher.IsSubclassed());
    EXPECT_EQ(ProcedureOf(host.window), original);
    EXPECT_EQ(TextOf(host.window), L"two");
    ::SetWindowTextW(host.window, L"unseen");
    EXPECT_EQ(watcher.texts, 2);
    watcher.letGoOnText = false;
    ASSERT_TRUE(watcher.Subclass());
    ::SetWindowTextW(host.window, L"three");
    EXPECT_EQ(watcher.texts, 3);

    ::DestroyWindow(host.window);
    EXPECT_FALSE(watcher.IsSubclassed());
}

TEST(Subclass, AProcedureAboveOursKeepsWorkingWhenTheWrapperLetsGo) {
    StaticWindow host;
    auto watcher = std::make_unique<Watcher>();
    watcher->Attach(host.window);
    ASSERT_TRUE(watcher->Subclass());
    g_below = reinterpret_cast<WNDPROC>(
        ::SetWindowLongPtrW(host.window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Above)));
    g_aboveTexts = 0;
    watcher.reset(); // lets go
    ::SetWindowTextW(host.window, L"through");
    EXPECT_EQ(g_aboveTexts, 1);
    EXPECT_EQ(TextOf(host.window), L"through");
    // A new wrapper takes the window over again.
    Watcher second;
    second.Attach(host.window);
    ASSERT_TRUE(second.Subclass());
    ::SetWindowTextW(host.window, L"seen");
    EXPECT_EQ(second.texts, 1);
    EXPECT_EQ(g_aboveTexts, 2);
}
