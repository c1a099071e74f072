#include "Window.h"

#include <commctrl.h>

#include <vector>

namespace {

// One subclass id for every CWindow; the object itself travels as reference data.
constexpr UINT_PTR kSubclassId = 0x54565258; // "TVRX"

} // namespace

CWindow::~CWindow() {
    Unsubclass();
}

bool CWindow::Attach(HWND dialog, int id) noexcept {
    hwnd_ = ::GetDlgItem(dialog, id);
    return hwnd_ != nullptr;
}

HWND CWindow::Detach() noexcept {
    Unsubclass();
    HWND window = hwnd_;
    hwnd_ = nullptr;
    return window;
}

bool CWindow::Subclass() noexcept {
    if (subclassed_) {
        return true;
    }
    if (hwnd_ == nullptr) {
        return false;
    }
    subclassed_ = ::SetWindowSubclass(hwnd_, SubclassProc, kSubclassId,
                                      reinterpret_cast<DWORD_PTR>(this)) != 0;
    if (subclassed_) {
        try {
            OnSubclass();
        } catch (...) {
        }
    }
    return subclassed_;
}

void CWindow::Unsubclass() noexcept {
    if (subclassed_) {
        ::RemoveWindowSubclass(hwnd_, SubclassProc, kSubclassId);
        subclassed_ = false;
    }
}

std::wstring CWindow::GetText() const {
    const int length = ::GetWindowTextLengthW(hwnd_);
    if (length <= 0) {
        return {};
    }
    std::vector<wchar_t> buffer(static_cast<size_t>(length) + 1);
    const int copied = ::GetWindowTextW(hwnd_, buffer.data(), length + 1);
    return std::wstring(buffer.data(), copied > 0 ? static_cast<size_t>(copied) : 0);
}

bool CWindow::SetText(const std::wstring& text) const noexcept {
    return ::SetWindowTextW(hwnd_, text.c_str()) != 0;
}

RECT CWindow::GetWindowRect() const noexcept {
    RECT rect{};
    ::GetWindowRect(hwnd_, &rect);
    return rect;
}

RECT CWindow::GetClientRect() const noexcept {
    RECT rect{};
    ::GetClientRect(hwnd_, &rect);
    return rect;
}

RECT CWindow::GetRectInParent() const noexcept {
    RECT rect = GetWindowRect();
    ::MapWindowPoints(HWND_DESKTOP, ::GetParent(hwnd_), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

bool CWindow::Move(const RECT& rect, bool repaint) const noexcept {
    return ::MoveWindow(hwnd_, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                        repaint) != 0;
}

void CWindow::SetFont(HFONT font, bool redraw) const noexcept {
    Send(WM_SETFONT, reinterpret_cast<WPARAM>(font), MAKELPARAM(redraw ? TRUE : FALSE, 0));
}

HFONT CWindow::GetFont() const noexcept {
    return reinterpret_cast<HFONT>(Send(WM_GETFONT));
}

void CWindow::ModifyStyle(LONG_PTR remove, LONG_PTR add) const noexcept {
    const LONG_PTR style = GetStyle();
    ::SetWindowLongPtrW(hwnd_, GWL_STYLE, (style & ~remove) | add);
}

LRESULT CWindow::WindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
    return DefaultProc(message, wparam, lparam);
}

LRESULT CWindow::DefaultProc(UINT message, WPARAM wparam, LPARAM lparam) noexcept {
    return ::DefSubclassProc(hwnd_, message, wparam, lparam);
}

LRESULT CALLBACK CWindow::SubclassProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                       UINT_PTR, DWORD_PTR self) noexcept {
    auto* wrapper = reinterpret_cast<CWindow*>(self);
    if (message == WM_NCDESTROY) {
        wrapper->Unsubclass();
        return ::DefSubclassProc(window, message, wparam, lparam);
    }
    try {
        return wrapper->WindowProc(message, wparam, lparam);
    } catch (...) {
        return ::DefSubclassProc(window, message, wparam, lparam);
    }
}
