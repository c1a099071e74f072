/*
 * Turns a static control into a clickable link with hover and visited colours, an optional
 * underline and a tool tip showing its address. SetURL stores the address and refreshes size and
 * tool tip; WindowProc tracks the mouse, paints through Paint and calls Open when the left button
 * is released. Open tries the shell first and then the command registered for .htm files, and
 * shows a message if both fail. The hovering and visited flags decide the colour, and hovering can
 * also decide the font.
 */
#include "LinkLabel.h"

#include "MessageBox.h"
#include "Strings.h"

#include "resource.h"

#include <commctrl.h>
#include <shellapi.h>

#include <vector>

namespace {

std::wstring SystemMessage(DWORD error) {
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text;
    // The system allocates this buffer, so it has to be released with LocalFree once copied.
    // System messages usually end in a line break, which is trimmed so the text can be put into a
    // message box.
    if (length != 0 && buffer != nullptr) {
        text.assign(buffer, length);
        ::LocalFree(buffer);
        while (!text.empty() &&
               (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
            text.pop_back();
        }
    }
    // Gives codes without a system text a readable form, for example "Error 5." for code 5.
    if (text.empty()) {
        text = L"Error " + std::to_wstring(error) + L".";
    }
    return text;
}

// The default value of a key below HKEY_CLASSES_ROOT, or empty.
std::wstring ClassesValue(const std::wstring& key) {
    HKEY handle = nullptr;
    if (::RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_QUERY_VALUE, &handle) !=
        ERROR_SUCCESS) {
        return {};
    }
    std::wstring value;
    DWORD type = 0;
    DWORD size = 0;
    if (::RegQueryValueExW(handle, nullptr, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ) && size > 0) {
        // The size is in bytes, and a registry string may be stored without its terminating null.
        // The extra zeroed element ends the text in either case: 10 bytes give 5 characters plus
        // 1.
        std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
        if (::RegQueryValueExW(handle, nullptr, nullptr, &type,
                               reinterpret_cast<BYTE*>(buffer.data()), &size) == ERROR_SUCCESS) {
            value = buffer.data();
        }
    }
    ::RegCloseKey(handle);
    return value;
}

} // namespace

CLinkLabel::~CLinkLabel() {
    if (toolTip_ != nullptr && ::IsWindow(toolTip_)) {
        ::DestroyWindow(toolTip_);
    }
}

void CLinkLabel::OnSubclass() {
    // Without SS_NOTIFY a static lets the mouse through to its parent.
    ModifyStyle(0, SS_NOTIFY);
}

// Without a window only the address is stored. Size and tool tip are updated by a call made once
// the window exists.
void CLinkLabel::SetURL(const std::wstring& url) {
    url_ = url;
    if (GetSafeHwnd() == nullptr) {
        return;
    }
    if (autoSize_) {
        FitToText();
    }
    UpdateToolTip();
}

// Repaints because Paint asks FontForState for the font each time; nothing else has to be updated.
void CLinkLabel::SetUnderline(int mode) {
    underline_ = mode;
    if (GetSafeHwnd() != nullptr) {
        Invalidate();
    }
}

// Hover wins over visited, so a visited link still reacts to the mouse.
COLORREF CLinkLabel::GetCurrentColour() const noexcept {
    if (hovering_) {
        return GetHoverColour();
    }
    return visited_ ? GetVisitedColour() : GetLinkColour();
}

void CLinkLabel::FitToText() {
    const std::wstring text = GetText();
    HDC dc = ::GetDC(GetSafeHwnd());
    RECT measured{0, 0, 0, 0};
    {
        // The inner block puts the guard's destructor ahead of ReleaseDC, while the DC is still
        // valid.
        Tavrix::select_object_guard font(
            dc, GetFont() != nullptr ? GetFont() : ::GetStockObject(DEFAULT_GUI_FONT));
        ::DrawTextW(dc, text.c_str(), -1, &measured, DT_SINGLELINE | DT_CALCRECT | DT_NOPREFIX);
    }
    ::ReleaseDC(GetSafeHwnd(), dc);

    const RECT window = GetRectInParent();
    const RECT client = GetClientRect();
    // The difference between window and client size is the frame, which is added to the text size.
    // Text 80 wide in a window of 104 with a client width of 100 gives 84.
    const int width = (measured.right - measured.left) + (window.right - window.left) -
                      (client.right - client.left);
    const int height = (measured.bottom - measured.top) + (window.bottom - window.top) -
                       (client.bottom - client.top);
    const LONG_PTR style = GetStyle();
    int left = window.left;
    // Keeps the text where its alignment had put it. Shrinking a centred label at left 10 from 104
    // to 84 moves it to left 20; a right-aligned one keeps its right edge. The alignment is a
    // value under SS_TYPEMASK, so it is compared whole and not tested as a bit.
    if ((style & SS_TYPEMASK) == SS_CENTER) {
        left += ((window.right - window.left) - width) / 2;
    } else if ((style & SS_TYPEMASK) == SS_RIGHT) {
        left = window.right - width;
    }
    int top = window.top;
    if ((style & SS_CENTERIMAGE) != 0) {
        top += ((window.bottom - window.top) - height) / 2;
    }
    ::SetWindowPos(GetSafeHwnd(), nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void CLinkLabel::UpdateToolTip() {
    TOOLINFOW tool{};
    tool.cbSize = sizeof(tool);
    // The tool is identified by the label's window handle, and TTF_SUBCLASS lets the tool tip
    // watch the label's mouse messages itself, so none need relaying.
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = GetParent();
    tool.uId = reinterpret_cast<UINT_PTR>(GetSafeHwnd());
    tool.lpszText = const_cast<wchar_t*>(url_.c_str());
    // The first call creates the tool tip and adds the tool; later calls only replace its text.
    // Both use the same hwnd and uId, which is how the update finds the tool. After a failed
    // creation the next call tries again.
    if (toolTip_ == nullptr || !::IsWindow(toolTip_)) {
        toolTip_ = ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                                     WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT,
                                     CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, GetParent(),
                                     nullptr, ::GetModuleHandleW(nullptr), nullptr);
        if (toolTip_ == nullptr) {
            return;
        }
        ::SendMessageW(toolTip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    } else {
        ::SendMessageW(toolTip_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
    }
}

HFONT CLinkLabel::FontForState() {
    HFONT font =
        GetFont() != nullptr ? GetFont() : static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
    const bool underlined =
        underline_ == kUnderlineAlways || (underline_ == kUnderlineHover && hovering_);
    if (!underlined) {
        return font;
    }
    // The underlined copy is kept between paints and rebuilt only when the control's font handle
    // differs from the one it was made from. If the copy can't be created, the plain font is used.
    if (!underlinedFont_ || underlinedFrom_ != font) {
        LOGFONTW description{};
        ::GetObjectW(font, sizeof(description), &description);
        description.lfUnderline = TRUE;
        underlinedFont_.reset(::CreateFontIndirectW(&description));
        underlinedFrom_ = font;
    }
    return underlinedFont_ ? underlinedFont_.get() : font;
}

void CLinkLabel::Paint(HDC dc) {
    const RECT client = GetClientRect();
    // Asks the parent for the background brush as a standard static does. The parent's handler may
    // also change colours in the DC, so the link's text colour and background mode are set
    // afterwards.
    auto brush = reinterpret_cast<HBRUSH>(::SendMessageW(GetParent(), WM_CTLCOLORSTATIC,
                                                         reinterpret_cast<WPARAM>(dc),
                                                         reinterpret_cast<LPARAM>(GetSafeHwnd())));
    ::FillRect(dc, &client, brush != nullptr ? brush : ::GetSysColorBrush(COLOR_BTNFACE));
    const std::wstring text = GetText();
    const LONG_PTR style = GetStyle();
    UINT format = DT_SINGLELINE | DT_NOPREFIX;
    if ((style & SS_TYPEMASK) == SS_CENTER) {
        format |= DT_CENTER;
    } else if ((style & SS_TYPEMASK) == SS_RIGHT) {
        format |= DT_RIGHT;
    }
    if ((style & SS_CENTERIMAGE) != 0) {
        format |= DT_VCENTER;
    }
    Tavrix::select_object_guard font(dc, FontForState());
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, GetCurrentColour());
    RECT box = client;
    ::DrawTextW(dc, text.c_str(), -1, &box, format);
}

// Looks up the class name registered for .htm and then that class's open command. A missing entry
// returns false and leaves reason alone, so the shell's error stays the one reported; only a
// failed process start replaces it.
bool CLinkLabel::OpenWithHtmCommand(std::wstring& reason) const {
    const std::wstring kind = ClassesValue(L".htm");
    if (kind.empty()) {
        return false;
    }
    std::wstring command = ClassesValue(kind + L"\\shell\\open\\command");
    if (command.empty()) {
        return false;
    }
    const size_t marker = command.find(L"%1");
    if (marker != std::wstring::npos) {
        // Only the first %1 is replaced, and any quotes around it stay. A command without the
        // marker gets the address appended after a space.
        command.replace(marker, 2, url_);
    } else {
        command += L" " + url_;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOW;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into its command line, so it gets a modifiable, null-terminated
    // copy.
    std::vector<wchar_t> line(command.begin(), command.end());
    line.push_back(L'\0');
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &process)) {
        reason = SystemMessage(::GetLastError());
        return false;
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return true;
}

bool CLinkLabel::Open() {
    lastError_.clear();
    SHELLEXECUTEINFOW execute{};
    execute.cbSize = sizeof(execute);
    // Suppresses the shell's own error box, since a failure is reported below after the second
    // attempt. SEE_MASK_NOASYNC makes the call wait until the launch request has been dealt with.
    execute.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    execute.hwnd = GetParent();
    execute.lpVerb = L"open";
    execute.lpFile = url_.c_str();
    execute.nShow = SW_SHOW;
    bool opened = ::ShellExecuteExW(&execute) != 0;
    std::wstring reason;
    if (!opened) {
        reason = SystemMessage(::GetLastError());
        opened = OpenWithHtmCommand(reason);
    }
    if (opened) {
        // Set only on success, so a link that could not be opened keeps its unvisited colour.
        visited_ = true;
        Invalidate();
        return true;
    }
    lastError_ = reason;
    Ui::ShowMessage(GetParent(), Ui::LoadText(IDS_HYPERLINK_OPEN_FAILED) + reason,
                    MB_ICONEXCLAMATION | MB_OK);
    return false;
}

LRESULT CLinkLabel::WindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_PAINT: {
        Tavrix::paint_guard paint(GetSafeHwnd());
        Paint(paint.dc());
        return 0;
    }
    // Lets the label be drawn into a DC supplied by another window, with the same code as an
    // ordinary paint.
    case WM_PRINTCLIENT:
        Paint(reinterpret_cast<HDC>(wparam));
        return 0;
    case WM_ERASEBKGND:
        return TRUE;
    case WM_SETCURSOR:
        ::SetCursor(::LoadCursorW(nullptr, IDC_HAND));
        // Ends cursor handling here; the default procedure would set the class cursor again.
        return TRUE;
    // Keeps the whole label hit by the mouse, where a static may report itself as transparent.
    case WM_NCHITTEST:
        return HTCLIENT;
    case WM_MOUSEMOVE:
        if (!hovering_) {
            hovering_ = true;
            Invalidate();
        }
        // A leave request works once, so it is renewed only after WM_MOUSELEAVE has cleared the
        // flag.
        if (!tracking_) {
            TRACKMOUSEEVENT track{};
            track.cbSize = sizeof(track);
            track.dwFlags = TME_LEAVE;
            track.hwndTrack = GetSafeHwnd();
            tracking_ = ::TrackMouseEvent(&track) != 0;
        }
        return 0;
    case WM_MOUSELEAVE:
        tracking_ = false;
        if (hovering_) {
            hovering_ = false;
            Invalidate();
        }
        return 0;
    case WM_LBUTTONUP:
        Open();
        return 0;
    case WM_SETTEXT: {
        // The default procedure must store the new text first, because Paint reads it back from
        // the window.
        const LRESULT result = DefaultProc(message, wparam, lparam);
        Invalidate();
        return result;
    }
    case WM_NCDESTROY:
        // The tool tip is a separate popup window, not a child of the label, so it is destroyed
        // explicitly. It may already have gone along with its owner, hence the IsWindow check;
        // clearing the handle leaves the destructor nothing to do.
        if (toolTip_ != nullptr && ::IsWindow(toolTip_)) {
            ::DestroyWindow(toolTip_);
        }
        toolTip_ = nullptr;
        break;
    default:
        break;
    }
    return DefaultProc(message, wparam, lparam);
}
