/*
 * Wraps a window handle and can replace the window's procedure so that messages reach a virtual
 * method. A process-wide table maps each subclassed handle to its wrapper and former procedure;
 * SubclassProc looks the entry up for each message and calls WindowProc, whose default goes on to
 * the former procedure. The table's mutex is not recursive, so it must not be held while a window
 * procedure or OnSubclass runs. Unsubclass restores the former procedure only while ours is on
 * top; otherwise the entry stays and merely forwards.
 */
#include "Window.h"

#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

// A window this layer has subclassed: its wrapper (null once it let go while another
// procedure had been put above ours, which then still calls ours) and the procedure it
// had before.
struct Subclassed {
    CWindow* wrapper = nullptr;
    WNDPROC previous = nullptr;
};

std::mutex& SubclassMutex() {
    static std::mutex mutex;
    return mutex;
}

std::unordered_map<HWND, Subclassed>& SubclassTable() {
    static std::unordered_map<HWND, Subclassed> table;
    return table;
}

WNDPROC ProcedureOf(HWND window) noexcept {
    return reinterpret_cast<WNDPROC>(::GetWindowLongPtrW(window, GWLP_WNDPROC));
}

} // namespace

CWindow::~CWindow() {
    Unsubclass();
}

bool CWindow::Attach(HWND dialog, int id) noexcept {
    hwnd_ = ::GetDlgItem(dialog, id);
    return hwnd_ != nullptr;
}

HWND CWindow::Detach() noexcept {
    // Comes before hwnd_ is cleared, because Unsubclass finds the table entry by that handle.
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
    try {
        std::lock_guard lock(SubclassMutex());
        auto& table = SubclassTable();
        const auto found = table.find(hwnd_);
        if (found != table.end()) {
            if (found->second.wrapper != nullptr) {
                return false;
            }
            // An entry without a wrapper means SubclassProc is still in the window's chain, so the
            // entry is adopted again; installing the procedure a second time would make the chain
            // loop.
            found->second.wrapper = this;
            previous_ = found->second.previous;
        } else {
            // The lock is held across the swap and the insertion, so a message handled meanwhile
            // on another thread waits until its entry exists.
            auto previous = reinterpret_cast<WNDPROC>(::SetWindowLongPtrW(
                hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CWindow::SubclassProc)));
            if (previous == nullptr) {
                return false;
            }
            table.emplace(hwnd_, Subclassed{this, previous});
            previous_ = previous;
        }
    } catch (...) {
        return false;
    }
    subclassed_ = true;
    try {
        // Runs after the lock is released, since it may send the window messages that enter
        // SubclassProc. A throw here leaves the subclass in place.
        OnSubclass();
    } catch (...) {
    }
    return true;
}

void CWindow::Unsubclass() noexcept {
    if (!subclassed_) {
        return;
    }
    subclassed_ = false;
    std::lock_guard lock(SubclassMutex());
    auto& table = SubclassTable();
    const auto found = table.find(hwnd_);
    if (found == table.end()) {
        return;
    }
    if (ProcedureOf(hwnd_) == &CWindow::SubclassProc) {
        ::SetWindowLongPtrW(hwnd_, GWLP_WNDPROC,
                            reinterpret_cast<LONG_PTR>(found->second.previous));
        table.erase(found);
    } else {
        // Another procedure sits above ours and still calls it, so writing the former one back
        // would cut that procedure out of the chain.
        found->second.wrapper = nullptr;
    }
}

std::wstring CWindow::GetText() const {
    const int length = ::GetWindowTextLengthW(hwnd_);
    if (length <= 0) {
        return {};
    }
    std::vector<wchar_t> buffer(static_cast<size_t>(length) + 1);
    const int copied = ::GetWindowTextW(hwnd_, buffer.data(), length + 1);
    // GetWindowTextLengthW may answer more than the real length, so the count actually copied
    // decides.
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

// A RECT is laid out as two POINTs, so both corners are converted in one call. For a child window
// the result can be given to Move.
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
    return previous_ != nullptr ? ::CallWindowProcW(previous_, hwnd_, message, wparam, lparam)
                                : ::DefWindowProcW(hwnd_, message, wparam, lparam);
}

LRESULT CALLBACK CWindow::SubclassProc(HWND window, UINT message, WPARAM wparam,
                                       LPARAM lparam) noexcept {
    // A copy, so that the lock is released before any procedure runs; handling a message can send
    // others that come back here.
    Subclassed entry;
    {
        std::lock_guard lock(SubclassMutex());
        const auto found = SubclassTable().find(window);
        if (found != SubclassTable().end()) {
            entry = found->second;
            if (message == WM_NCDESTROY && entry.wrapper == nullptr) {
                SubclassTable().erase(found);
            }
        }
    }
    if (entry.previous == nullptr) {
        return ::DefWindowProcW(window, message, wparam, lparam);
    }
    if (entry.wrapper == nullptr) {
        return ::CallWindowProcW(entry.previous, window, message, wparam, lparam);
    }
    if (message == WM_NCDESTROY) {
        entry.wrapper->Unsubclass();
        {
            std::lock_guard lock(SubclassMutex());
            // Unsubclass keeps the entry when another procedure is on top. Handle values are
            // reused, so a leftover entry would be taken for that of a new window.
            SubclassTable().erase(window);
        }
        return ::CallWindowProcW(entry.previous, window, message, wparam, lparam);
    }
    try {
        return entry.wrapper->WindowProc(message, wparam, lparam);
    } catch (...) {
        return ::CallWindowProcW(entry.previous, window, message, wparam, lparam);
    }
}
