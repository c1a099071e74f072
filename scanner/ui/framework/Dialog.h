// CDialog: a dialog made from a template of the program's resources.
//
// The static dialog procedure stores `this` at WM_INITDIALOG and hands every message to
// OnMessage, one switch that calls the typed handlers below; a derived window
// overrides the handlers it needs, and OnMessage itself for private messages (calling
// the base for the rest). Nothing thrown by a handler leaves the procedure: the
// message then gets its default processing (and a throwing OnInitDialog ends the
// dialog with -1).
//
// Owner-drawn controls get their WM_DRAWITEM back as kReflectBase + WM_DRAWITEM, so a
// control class can draw itself; the dialog's OnDrawItem sees the rest.
#pragma once

#include "Window.h"

#include <windows.h>

#include <shellapi.h>

namespace Ui {

// A reflected notification is sent to the control as kReflectBase + the message.
constexpr UINT kReflectBase = WM_USER + 0x1C00;

} // namespace Ui

class CDialog : public CWindow {
public:
    explicit CDialog(UINT templateId, HWND parent = nullptr) noexcept
        : templateId_(templateId), parent_(parent) {}
    ~CDialog() override;

    // Runs the dialog modally; returns what EndDialog was given, or -1 when the
    // window could not be created.
    INT_PTR DoModal() noexcept;
    // Creates the dialog modeless (visible when its template says WS_VISIBLE).
    bool Create() noexcept;
    // Modal: ends the modal loop with result. Modeless: destroys the window.
    void EndDialog(INT_PTR result) noexcept;
    bool DestroyWindow() noexcept;

    UINT TemplateId() const noexcept { return templateId_; }
    HWND GetOwner() const noexcept { return parent_; }
    bool IsModal() const noexcept { return modal_; }
    // The result given to EndDialog (also for a modeless dialog); 0 before.
    INT_PTR GetResult() const noexcept { return result_; }

    void SetIcon(HICON icon, bool big) const noexcept;
    // The text of the control `id`; false when there is no such control.
    bool SetItemText(int id, const std::wstring& text) const noexcept;
    // Draws icon centred in the client area when the window is minimised (the
    // WM_PAINT of a minimised dialog); returns false, painting nothing, otherwise.
    bool PaintMinimizedIcon(HICON icon) const noexcept;

    // Module whose resources hold the templates (default: the program's own file).
    static HINSTANCE ResourceInstance() noexcept;
    static void SetResourceInstance(HINSTANCE instance) noexcept;

protected:
    // The message switch. Returns true when the message was handled; result is then
    // its result. Unhandled messages get the dialog's default processing.
    virtual bool OnMessage(UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result);

    // TRUE to let the system focus the first control.
    virtual BOOL OnInitDialog() { return TRUE; }
    // Returns true when handled; IDOK and IDCANCEL not handled here go to OnOK/OnCancel.
    virtual bool OnCommand(WORD code, WORD id, HWND control);
    virtual bool OnNotify(int id, NMHDR& header, LRESULT& result);
    virtual void OnTimer(UINT_PTR id);
    virtual void OnSize(UINT type, int width, int height);
    // WM_SIZING: rect is the proposed window rectangle, changed in place.
    virtual void OnSizing(UINT edge, RECT& rect);
    virtual void OnDropFiles(HDROP drop);
    // Returns false to leave the painting to the default.
    virtual bool OnPaint();
    virtual void OnDestroy();
    // Returns false to leave the command to the default.
    virtual bool OnSysCommand(UINT command, LPARAM lparam);
    // Returns false for the default (which ends the dialog as cancelled).
    virtual bool OnClose();
    // The icon shown while a minimised window is dragged, or null for the default.
    virtual HICON OnQueryDragIcon();
    virtual bool OnDrawItem(int id, DRAWITEMSTRUCT& item);
    virtual void OnOK();
    virtual void OnCancel();

private:
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wparam,
                                       LPARAM lparam) noexcept;
    INT_PTR Dispatch(UINT message, WPARAM wparam, LPARAM lparam) noexcept;

    UINT templateId_;
    HWND parent_;
    bool modal_ = false;
    INT_PTR result_ = 0;
};
