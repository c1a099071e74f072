/*
 * Connects dialog windows to CDialog objects and routes their messages to virtual handlers.
 * DoModal and Create pass the object as the creation parameter; DialogProc stores it in the window
 * at WM_INITDIALOG and finds it there for later messages. From there Dispatch calls OnMessage,
 * catches what handlers throw and hands the result back in the form the dialog manager expects.
 * The link lasts until WM_NCDESTROY, so the object must live at least as long as its window.
 */
#include "Dialog.h"

#include "Marshal.h"

#include "Handles.h"

#include <windowsx.h>

namespace {

// Shared by all dialogs; null selects the module of the running program.
HINSTANCE g_resourceInstance = nullptr;

// Messages whose result a dialog procedure returns directly instead of through
// DWLP_MSGRESULT.
bool ReturnsDirectly(UINT message) noexcept {
    switch (message) {
    case WM_CHARTOITEM:
    case WM_COMPAREITEM:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
    case WM_INITDIALOG:
    case WM_QUERYDRAGICON:
    case WM_VKEYTOITEM:
        return true;
    default:
        return false;
    }
}

} // namespace

CDialog::~CDialog() {
    // A modeless window still open is destroyed with its object. The derived part is already gone
    // here, so WM_DESTROY reaches only the handlers of CDialog; a derived class that needs
    // OnDestroy must destroy the window earlier.
    if (!modal_ && GetSafeHwnd() != nullptr && ::IsWindow(GetSafeHwnd())) {
        DestroyWindow();
    }
}

HINSTANCE CDialog::ResourceInstance() noexcept {
    return g_resourceInstance != nullptr ? g_resourceInstance : ::GetModuleHandleW(nullptr);
}

void CDialog::SetResourceInstance(HINSTANCE instance) noexcept {
    g_resourceInstance = instance;
}

INT_PTR CDialog::DoModal() noexcept {
    // Set before the window exists, because OnInitDialog may already call EndDialog, which chooses
    // its way by this flag.
    modal_ = true;
    result_ = ::DialogBoxParamW(ResourceInstance(), MAKEINTRESOURCEW(templateId_), parent_,
                                DialogProc, reinterpret_cast<LPARAM>(this));
    modal_ = false;
    return result_;
}

bool CDialog::Create() noexcept {
    modal_ = false;
    HWND window = ::CreateDialogParamW(ResourceInstance(), MAKEINTRESOURCEW(templateId_), parent_,
                                       DialogProc, reinterpret_cast<LPARAM>(this));
    return window != nullptr;
}

void CDialog::EndDialog(INT_PTR result) noexcept {
    // Stored before the window goes, so OnDestroy can already read it through GetResult.
    result_ = result;
    if (modal_) {
        ::EndDialog(GetSafeHwnd(), result);
    } else {
        DestroyWindow();
    }
}

bool CDialog::DestroyWindow() noexcept {
    HWND window = GetSafeHwnd();
    return window != nullptr && ::DestroyWindow(window) != 0;
}

void CDialog::SetIcon(HICON icon, bool big) const noexcept {
    Send(WM_SETICON, big ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon));
}

bool CDialog::PaintMinimizedIcon(HICON icon) const noexcept {
    // Leaves before paint_guard begins painting, so the update region is still there for the
    // default painting.
    if (!::IsIconic(GetSafeHwnd())) {
        return false;
    }
    Tavrix::paint_guard paint(GetSafeHwnd());
    Send(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(paint.dc()), 0);
    const int cx = ::GetSystemMetrics(SM_CXICON);
    const int cy = ::GetSystemMetrics(SM_CYICON);
    const RECT client = GetClientRect();
    // The + 1 rounds an odd remainder up: a client width of 37 and an icon width of 32 give x = 3.
    const int x = (client.right - client.left - cx + 1) / 2;
    const int y = (client.bottom - client.top - cy + 1) / 2;
    ::DrawIcon(paint.dc(), x, y, icon);
    return true;
}

bool CDialog::OnMessage(UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result) {
    switch (message) {
    case WM_INITDIALOG:
        result = OnInitDialog();
        return true;
    case WM_COMMAND: {
        const WORD code = HIWORD(wparam);
        const WORD id = LOWORD(wparam);
        HWND control = reinterpret_cast<HWND>(lparam);
        // The derived window gets the first chance, so it can take over IDOK and IDCANCEL before
        // OnOK or OnCancel closes the dialog.
        if (OnCommand(code, id, control)) {
            return true;
        }
        if (code == BN_CLICKED && id == IDOK) {
            OnOK();
            return true;
        }
        if (code == BN_CLICKED && id == IDCANCEL) {
            OnCancel();
            return true;
        }
        return false;
    }
    case WM_NOTIFY: {
        auto* header = reinterpret_cast<NMHDR*>(lparam);
        return header != nullptr && OnNotify(static_cast<int>(wparam), *header, result);
    }
    case WM_TIMER:
        OnTimer(wparam);
        // OnTimer has run, yet false is returned so that default processing still follows; size,
        // drop and destroy messages do the same.
        return false;
    case WM_SIZE:
        OnSize(static_cast<UINT>(wparam), GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam));
        return false;
    case WM_SIZING:
        OnSizing(static_cast<UINT>(wparam), *reinterpret_cast<RECT*>(lparam));
        // Tells the system that the rectangle, which OnSizing may have changed in place, is to be
        // used.
        result = TRUE;
        return true;
    case WM_DROPFILES:
        OnDropFiles(reinterpret_cast<HDROP>(wparam));
        return false;
    case WM_PAINT:
        return OnPaint();
    case WM_DESTROY:
        OnDestroy();
        return false;
    case WM_SYSCOMMAND:
        return OnSysCommand(static_cast<UINT>(wparam), lparam);
    case WM_CLOSE:
        // On false the dialog's default turns WM_CLOSE into an IDCANCEL command, which comes back
        // through OnCommand and OnCancel.
        return OnClose();
    case WM_QUERYDRAGICON: {
        HICON icon = OnQueryDragIcon();
        result = reinterpret_cast<LRESULT>(icon);
        return icon != nullptr;
    }
    case WM_DRAWITEM: {
        auto* item = reinterpret_cast<DRAWITEMSTRUCT*>(lparam);
        if (item == nullptr) {
            return false;
        }
        // For a menu hwndItem holds a menu handle and not a window, so menus skip the reflection.
        // A nonzero answer means the control drew itself, and OnDrawItem is not asked.
        if (item->CtlType != ODT_MENU && item->hwndItem != nullptr &&
            ::SendMessageW(item->hwndItem, Ui::kReflectBase + WM_DRAWITEM, wparam, lparam) != 0) {
            result = TRUE;
            return true;
        }
        if (OnDrawItem(static_cast<int>(wparam), *item)) {
            result = TRUE;
            return true;
        }
        return false;
    }
    default:
        return false;
    }
}

bool CDialog::OnCommand(WORD, WORD, HWND) {
    return false;
}

bool CDialog::OnNotify(int, NMHDR&, LRESULT&) {
    return false;
}

void CDialog::OnTimer(UINT_PTR) {}

void CDialog::OnSize(UINT, int, int) {}

void CDialog::OnSizing(UINT, RECT&) {}

void CDialog::OnDropFiles(HDROP) {}

bool CDialog::OnPaint() {
    return false;
}

void CDialog::OnDestroy() {}

bool CDialog::OnSysCommand(UINT, LPARAM) {
    return false;
}

bool CDialog::OnClose() {
    return false;
}

HICON CDialog::OnQueryDragIcon() {
    return nullptr;
}

bool CDialog::OnDrawItem(int, DRAWITEMSTRUCT&) {
    return false;
}

void CDialog::OnOK() {
    EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

bool CDialog::SetItemText(int id, const std::wstring& text) const noexcept {
    return ::SetDlgItemTextW(GetSafeHwnd(), id, text.c_str()) != FALSE;
}

INT_PTR CDialog::Dispatch(UINT message, WPARAM wparam, LPARAM lparam) noexcept {
    LRESULT result = 0;
    bool handled = false;
    try {
        handled = OnMessage(message, wparam, lparam, result);
    } catch (...) {
        handled = false;
        // A dialog whose setup failed must not stay open. Exceptions from other messages only fall
        // back to default processing.
        if (message == WM_INITDIALOG) {
            EndDialog(-1);
            handled = true;
            result = FALSE;
        }
    }
    if (!handled) {
        return FALSE;
    }
    // For these messages the return value is the result itself; for others it only says "handled",
    // and the result travels in DWLP_MSGRESULT.
    if (ReturnsDirectly(message)) {
        return static_cast<INT_PTR>(result);
    }
    ::SetWindowLongPtrW(GetSafeHwnd(), DWLP_MSGRESULT, result);
    return TRUE;
}

INT_PTR CALLBACK CDialog::DialogProc(HWND window, UINT message, WPARAM wparam,
                                     LPARAM lparam) noexcept {
    CDialog* self = nullptr;
    if (message == WM_INITDIALOG) {
        self = reinterpret_cast<CDialog*>(lparam);
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        self->Attach(window);
    } else {
        // Still null for messages that arrive before WM_INITDIALOG, such as WM_SETFONT; those get
        // default processing below.
        self = reinterpret_cast<CDialog*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    }
    LRESULT marshalled = 0;
    // Runs ahead of the null check and of OnMessage, so a derived window never sees a message that
    // carried a marshalled call.
    if (Ui::RunMarshalledCall(message, wparam, lparam, marshalled)) {
        ::SetWindowLongPtrW(window, DWLP_MSGRESULT, marshalled);
        return TRUE;
    }
    if (self == nullptr) {
        return FALSE;
    }
    // The last message of a window. The handlers run while the handle is still attached, because
    // Dispatch writes the result through it; only then are the stored pointer and the handle
    // cleared.
    if (message == WM_NCDESTROY) {
        Ui::DiscardMarshalledCalls(window);
        const INT_PTR answer = self->Dispatch(message, wparam, lparam);
        ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        self->Detach();
        return answer;
    }
    return self->Dispatch(message, wparam, lparam);
}
