/*
 * Draws a button caption either through the base class or, in text mode 1, as left-aligned text
 * with an optional second line in a smaller font. The setters only store state; DrawCaption reads
 * it when CImageButton::DrawItem paints, so a change shows at the next repaint.
 */
#include "DoubleLineTextButton.h"

namespace {

// A font of a size in tenths of a point on the screen, as tall as that point size
// is in pixels of the screen's resolution.
HFONT CreatePointFont(int tenths, const wchar_t* face) {
    HDC screen = ::GetDC(nullptr);
    const int height = ::MulDiv(::GetDeviceCaps(screen, LOGPIXELSY), tenths, 720);
    ::ReleaseDC(nullptr, screen);
    LOGFONTW font{};
    // A negative height asks for the character height without internal leading. At 96 dots per
    // inch, 80 tenths give 96 * 80 / 720, rounded to 11, so lfHeight is -11.
    font.lfHeight = -(height < 0 ? -height : height);
    font.lfCharSet = DEFAULT_CHARSET;
    wcsncpy_s(font.lfFaceName, face, _TRUNCATE);
    return ::CreateFontIndirectW(&font);
}

} // namespace

CDoubleLineTextButton::CDoubleLineTextButton() : secondLineFont_(CreatePointFont(80, L"Arial")) {}

CDoubleLineTextButton::~CDoubleLineTextButton() = default;

void CDoubleLineTextButton::SetSecondLine(const wchar_t* text) {
    if (text == nullptr || *text == L'\0') {
        return;
    }
    secondLine_ = text;
    hasSecondLine_ = true;
}

void CDoubleLineTextButton::SetTextMode(int n) noexcept {
    if (n <= 2) {
        textMode_ = 1;
    }
}

void CDoubleLineTextButton::DrawCaption(HDC dc, const std::wstring& caption, RECT box, bool pressed,
                                        bool disabled) {
    if (textMode_ != 1) {
        CImageButton::DrawCaption(dc, caption, box, pressed, disabled);
        return;
    }
    // DrawTextBlock applies no pressed offset, so it is added here. The base call above adds its
    // own, which is why this comes after that return.
    if (pressed && !IsCheckBox()) {
        const POINT offset = GetPressedOffset();
        ::OffsetRect(&box, offset.x, offset.y);
    }
    if (!hasSecondLine_) {
        DrawTextBlock(dc, caption, box, DT_LEFT, disabled);
        return;
    }
    const int h = box.bottom - box.top;
    RECT first = box;
    first.bottom -= h / 2;
    RECT second = box;
    second.top += (h - h / 2) / 2;
    second.right -= h / 2;
    DrawTextBlock(dc, caption, first, DT_LEFT, disabled);
    // Selected only after the caption is drawn, because DrawTextBlock measures and draws with
    // whatever font the DC holds.
    Tavrix::select_object_guard font(dc, secondLineFont_.get());
    DrawTextBlock(dc, secondLine_, second, DT_LEFT, disabled);
}
