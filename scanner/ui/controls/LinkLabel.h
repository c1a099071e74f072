// CLinkLabel: a static control that shows its text as a link and opens an address
// when clicked.
//
// Take over a static of a dialog (Attach(dialog, id), then Subclass()). SetURL stores
// the address, fits the control to its text (automatic sizing, on by default) and
// makes the address the control's tooltip. Colours: link RGB(0, 0, 238), visited
// RGB(85, 26, 139), hover RGB(255, 0, 0). Opening uses the shell's "open" verb; when
// that fails, the command registered for ".htm" (its "\shell\open\command"); when that
// fails too, a message box "Unable to open hyperlink:" followed by the reason.
#pragma once

#include "Handles.h"
#include "Window.h"

#include <windows.h>

#include <string>

class CLinkLabel : public CWindow {
public:
    enum Underline { kUnderlineHover = -1, kUnderlineNever = 0, kUnderlineAlways = 1 };

    CLinkLabel() = default;
    ~CLinkLabel() override;

    void SetURL(const std::wstring& url);
    const std::wstring& GetURL() const noexcept { return url_; }
    void SetUnderline(int mode);
    int GetUnderline() const noexcept { return underline_; }
    void SetAutoSize(bool autoSize) noexcept { autoSize_ = autoSize; }
    bool GetAutoSize() const noexcept { return autoSize_; }
    bool IsVisited() const noexcept { return visited_; }
    bool IsHovering() const noexcept { return hovering_; }

    COLORREF GetLinkColour() const noexcept { return RGB(0, 0, 238); }
    COLORREF GetVisitedColour() const noexcept { return RGB(85, 26, 139); }
    COLORREF GetHoverColour() const noexcept { return RGB(255, 0, 0); }
    // The colour the text is drawn in now.
    COLORREF GetCurrentColour() const noexcept;

    // The tooltip window (null before SetURL).
    HWND GetToolTip() const noexcept { return toolTip_; }

    // Opens the address: the shell first, then the ".htm" command; shows the error box
    // and answers false when both failed.
    bool Open();

    // The reason an opening failed, as the error box shows it (empty after success).
    const std::wstring& GetLastError() const noexcept { return lastError_; }

protected:
    void OnSubclass() override;
    LRESULT WindowProc(UINT message, WPARAM wparam, LPARAM lparam) override;

private:
    void FitToText();
    void UpdateToolTip();
    void Paint(HDC dc);
    HFONT FontForState();
    bool OpenWithHtmCommand(std::wstring& reason) const;

    std::wstring url_;
    int underline_ = kUnderlineHover;
    bool autoSize_ = true;
    bool visited_ = false;
    bool hovering_ = false;
    bool tracking_ = false;
    std::wstring lastError_;
    HWND toolTip_ = nullptr;
    Tavrix::unique_hfont underlinedFont_;
    HFONT underlinedFrom_ = nullptr;
};
