// CWindow: a non-owning wrapper of one window handle with the everyday operations,
// and optional subclassing so that a derived control can see its own messages.
//
// A wrapper never destroys its window (the dialog owns its controls). Subclass()
// routes the window's messages through the virtual WindowProc; the default passes
// them on unchanged. The subclass is removed at WM_NCDESTROY or by Unsubclass().
// It replaces the window's procedure and finds the wrapper in a table of this
// process: the system's subclass chain asks the window server for its data on every
// message under Wine, which made controls that receive thousands of messages slow.
#pragma once

#include <windows.h>

#include <string>

class CWindow {
public:
    CWindow() noexcept = default;
    explicit CWindow(HWND window) noexcept : hwnd_(window) {}
    CWindow(const CWindow&) = delete;
    CWindow& operator=(const CWindow&) = delete;
    virtual ~CWindow();

    // Wraps a window (does not subclass it); Attach of a dialog item by id.
    void Attach(HWND window) noexcept { hwnd_ = window; }
    bool Attach(HWND dialog, int id) noexcept;
    HWND Detach() noexcept;
    HWND GetSafeHwnd() const noexcept { return hwnd_; }
    explicit operator bool() const noexcept { return hwnd_ != nullptr && ::IsWindow(hwnd_); }

    // Routes the window's messages through WindowProc.
    bool Subclass() noexcept;
    void Unsubclass() noexcept;
    bool IsSubclassed() const noexcept { return subclassed_; }

    std::wstring GetText() const;
    bool SetText(const std::wstring& text) const noexcept;
    int GetDlgCtrlID() const noexcept { return ::GetDlgCtrlID(hwnd_); }
    HWND GetItem(int id) const noexcept { return ::GetDlgItem(hwnd_, id); }
    HWND GetParent() const noexcept { return ::GetParent(hwnd_); }

    bool Enable(bool enable) const noexcept { return ::EnableWindow(hwnd_, enable) != 0; }
    bool IsEnabled() const noexcept { return ::IsWindowEnabled(hwnd_) != 0; }
    bool Show(int command) const noexcept { return ::ShowWindow(hwnd_, command) != 0; }
    bool IsVisible() const noexcept { return ::IsWindowVisible(hwnd_) != 0; }

    RECT GetWindowRect() const noexcept;
    RECT GetClientRect() const noexcept;
    // The window rectangle in the client coordinates of its parent.
    RECT GetRectInParent() const noexcept;
    bool Move(const RECT& rect, bool repaint = true) const noexcept;
    bool Invalidate(bool erase = true) const noexcept {
        return ::InvalidateRect(hwnd_, nullptr, erase) != 0;
    }

    void SetFont(HFONT font, bool redraw = true) const noexcept;
    HFONT GetFont() const noexcept;

    LRESULT Send(UINT message, WPARAM wparam = 0, LPARAM lparam = 0) const noexcept {
        return ::SendMessageW(hwnd_, message, wparam, lparam);
    }

    LONG_PTR GetStyle() const noexcept { return ::GetWindowLongPtrW(hwnd_, GWL_STYLE); }
    LONG_PTR GetExStyle() const noexcept { return ::GetWindowLongPtrW(hwnd_, GWL_EXSTYLE); }
    void ModifyStyle(LONG_PTR remove, LONG_PTR add) const noexcept;

protected:
    // Called once the subclass is in place (a control class adjusts its styles here).
    virtual void OnSubclass() {}
    // Messages of a subclassed window. Must not throw (it is called from the window
    // procedure, which catches everything and answers with DefaultProc).
    virtual LRESULT WindowProc(UINT message, WPARAM wparam, LPARAM lparam);
    // The window's own handling of a message (the procedure below the subclass).
    LRESULT DefaultProc(UINT message, WPARAM wparam, LPARAM lparam) noexcept;

private:
    static LRESULT CALLBACK SubclassProc(HWND window, UINT message, WPARAM wparam,
                                         LPARAM lparam) noexcept;

    HWND hwnd_ = nullptr;
    bool subclassed_ = false;
    // The procedure below the subclass.
    WNDPROC previous_ = nullptr;
};
