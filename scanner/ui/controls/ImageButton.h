// CImageButton: an owner-drawn push button with a picture left of its caption.
//
// It takes over a button of a dialog (Attach(dialog, id), then Subclass()), makes it
// owner-drawn and draws it itself: a flat face that shows a border while the mouse is
// over it or it is pressed, the picture drawn with a transparent colour, and the
// caption. Defaults: flat; all six state colours (background and text of the
// hover-or-pressed, normal and focused states) from the system colours of the button
// face and button text; border on; picture and caption move by 1, 1 while pressed.
//
// The caption is the window text in the control's font (WM_SETFONT). A derived class
// changes how the caption is drawn by overriding DrawCaption, reading the state below.
#pragma once

#include "Handles.h"
#include "Window.h"

#include <windows.h>

#include <string>

class CImageButton : public CWindow {
public:
    // The colour slots of the three states.
    enum ColorSlot {
        kBackgroundIn = 0, // hovered or pressed
        kForegroundIn,
        kBackgroundOut, // normal
        kForegroundOut,
        kBackgroundFocus, // focused
        kForegroundFocus,
        kColorSlots
    };
    // How far picture and caption move while the button is pressed.
    enum class PressedStyle { kRightDown, kDown, kNone }; // (1, 1), (0, 2), (0, 0)

    CImageButton();
    ~CImageButton() override;

    // Loads the picture from bitmap resource id; pixels of transparent are not drawn.
    bool SetBitmaps(UINT id, COLORREF transparent);
    SIZE GetBitmapSize() const noexcept { return bitmapSize_; }
    // Adds amount to red, green and blue of the hover-or-pressed background, reduced
    // alike for all three so that none exceeds 255, and repaints.
    void LightenHoverBackground(int amount = 30);
    void SetPressedStyle(PressedStyle style) noexcept;
    void DrawBorder(bool draw) noexcept;
    // Resizes the button to its picture.
    void SizeToContent() const noexcept;

    // State read while drawing.
    COLORREF GetColor(ColorSlot slot) const noexcept { return colors_[slot]; }
    bool IsMouseOver() const noexcept { return mouseOver_; }
    bool IsPressed() const noexcept { return pressed_; }
    bool IsFocused() const noexcept { return focused_; }
    bool IsDisabled() const noexcept { return disabled_; }
    bool IsCheckBox() const noexcept { return false; }
    POINT GetPressedOffset() const noexcept { return pressedOffset_; }
    bool IsFlat() const noexcept { return true; }
    // The box the caption is drawn into, in client coordinates (before any pressed
    // offset): right of the picture, inside the frame's margin.
    RECT GetCaptionBox() const noexcept;

    // Paints the whole button into dc (what WM_DRAWITEM does).
    void DrawItem(const DRAWITEMSTRUCT& item);

protected:
    // Subclass() makes the button owner-drawn.
    void OnSubclass() override;
    LRESULT WindowProc(UINT message, WPARAM wparam, LPARAM lparam) override;

    // Draws the caption into its box; the base centres it, wrapped at word
    // boundaries, moved by the pressed offset while pressed, embossed when disabled.
    virtual void DrawCaption(HDC dc, const std::wstring& caption, RECT box, bool pressed,
                             bool disabled);

    // Draws text wrapped into box with the colours of the current state (embossed
    // when disabled); the block is centred vertically, alignment from format.
    void DrawTextBlock(HDC dc, const std::wstring& text, const RECT& box, UINT format,
                       bool disabled) const;

private:
    void DrawPicture(HDC dc, const RECT& client);
    void Track();

    COLORREF colors_[kColorSlots];
    Tavrix::unique_hbitmap bitmap_;
    Tavrix::unique_hbitmap grayBitmap_;
    SIZE bitmapSize_{0, 0};
    COLORREF transparent_ = RGB(0, 0, 0);
    POINT pressedOffset_{1, 1};
    bool drawBorder_ = true;
    bool mouseOver_ = false;
    bool pressed_ = false;
    bool focused_ = false;
    bool disabled_ = false;
    bool tracking_ = false;
};
