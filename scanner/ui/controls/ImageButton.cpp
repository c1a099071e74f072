/*
 * Implements an owner-drawn button that paints itself into an off-screen bitmap and copies the
 * result to the screen. WindowProc receives the reflected draw request and passes it to DrawItem,
 * which stores the pressed, focused and disabled state and then draws background, border, picture
 * and caption from it. Mouse messages maintain the hover flag and request repaints. The stored
 * flags are shared with DrawPicture, DrawTextBlock and overrides of DrawCaption, so they have to
 * be set before any of these run.
 */
#include "ImageButton.h"

#include "Dialog.h"

#include <commctrl.h>

#include <algorithm>
#include <vector>

namespace {

// Space between the frame and the picture, and between picture and caption.
constexpr int kMargin = 3;

// A copy of a 24/32-bit bitmap whose pixels are turned into a light grey of their
// brightness, for the disabled look; the transparent colour stays as it is.
HBITMAP MakeGrayCopy(HBITMAP source, COLORREF transparent) {
    BITMAP info{};
    if (::GetObjectW(source, sizeof(info), &info) == 0 || info.bmWidth <= 0 || info.bmHeight <= 0) {
        return nullptr;
    }
    BITMAPINFO format{};
    format.bmiHeader.biSize = sizeof(format.bmiHeader);
    format.bmiHeader.biWidth = info.bmWidth;
    // A negative height makes the rows run from top to bottom. The pixels are read and written
    // back with the same header, so the picture keeps its orientation.
    format.bmiHeader.biHeight = -info.bmHeight;
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    std::vector<std::uint32_t> pixels(static_cast<size_t>(info.bmWidth) * info.bmHeight);
    HDC screen = ::GetDC(nullptr);
    const int rows = ::GetDIBits(screen, source, 0, static_cast<UINT>(info.bmHeight), pixels.data(),
                                 &format, DIB_RGB_COLORS);
    HBITMAP copy = nullptr;
    if (rows == info.bmHeight) {
        // A COLORREF holds red in its lowest byte, whereas a 32-bit DIB pixel holds blue there, so
        // the key is rebuilt in pixel order. The comparison below masks off the unused top byte.
        const std::uint32_t key =
            (GetRValue(transparent) << 16) | (GetGValue(transparent) << 8) | GetBValue(transparent);
        for (auto& p : pixels) {
            if ((p & 0xFFFFFF) == key) {
                continue;
            }
            const unsigned r = (p >> 16) & 0xFF;
            const unsigned g = (p >> 8) & 0xFF;
            const unsigned b = p & 0xFF;
            // The weights sum to 100, so dividing by 200 halves the brightness before 128 is
            // added. Black becomes 128, pure red 128 + 7650 / 200 = 166, and white 255, which is
            // then capped at 250.
            unsigned gray = 128 + (r * 30 + g * 59 + b * 11) / 200;
            if (gray > 250) {
                gray = 250;
            }
            std::uint32_t value = (gray << 16) | (gray << 8) | gray;
            // A grey equal to the transparent colour would vanish when drawn, so its lowest blue
            // bit is flipped to keep the pixel visible.
            if (value == key) {
                value ^= 1;
            }
            p = value;
        }
        copy = ::CreateCompatibleBitmap(screen, info.bmWidth, info.bmHeight);
        if (copy != nullptr) {
            ::SetDIBits(screen, copy, 0, static_cast<UINT>(info.bmHeight), pixels.data(), &format,
                        DIB_RGB_COLORS);
        }
    }
    ::ReleaseDC(nullptr, screen);
    return copy;
}

} // namespace

CImageButton::CImageButton() {
    const COLORREF face = ::GetSysColor(COLOR_BTNFACE);
    const COLORREF text = ::GetSysColor(COLOR_BTNTEXT);
    // Slots come in pairs of background and text, so a step of two covers all three states. The
    // order of ColorSlot must keep this pairing.
    for (int slot = 0; slot < kColorSlots; slot += 2) {
        colors_[slot] = face;
        colors_[slot + 1] = text;
    }
}

CImageButton::~CImageButton() = default;

// The button type is a value in the low style bits, not a set of flags, so the old type is cleared
// before BS_OWNERDRAW is put in.
void CImageButton::OnSubclass() {
    // BM_SETSTYLE below keeps the owner-drawn type once it is set here.
    Send(BM_SETSTYLE, (GetStyle() & ~BS_TYPEMASK) | BS_OWNERDRAW, TRUE);
    Invalidate();
}

// When loading fails, the previous picture and all values belonging to it stay in place.
bool CImageButton::SetBitmaps(UINT id, COLORREF transparent) {
    HBITMAP bitmap = static_cast<HBITMAP>(::LoadImageW(CDialog::ResourceInstance(),
                                                       MAKEINTRESOURCEW(id), IMAGE_BITMAP, 0, 0,
                                                       LR_DEFAULTCOLOR | LR_CREATEDIBSECTION));
    if (bitmap == nullptr) {
        return false;
    }
    BITMAP info{};
    ::GetObjectW(bitmap, sizeof(info), &info);
    bitmap_.reset(bitmap);
    // May end up empty if the conversion fails; DrawPicture then uses the coloured picture for the
    // disabled state too.
    grayBitmap_.reset(MakeGrayCopy(bitmap, transparent));
    bitmapSize_ = SIZE{info.bmWidth, info.bmHeight};
    transparent_ = transparent;
    Invalidate();
    return true;
}

void CImageButton::LightenHoverBackground(int amount) {
    const COLORREF color = colors_[kBackgroundIn];
    const int r = GetRValue(color);
    const int g = GetGValue(color);
    const int b = GetBValue(color);
    // The brightest channel limits the shift, so the differences between the channels survive.
    // With amount 30, (200, 180, 100) becomes (230, 210, 130), while (240, 240, 240) has room for
    // 15 only and becomes white.
    const int shift = std::min(amount, 255 - std::max({r, g, b}));
    colors_[kBackgroundIn] = RGB(r + shift, g + shift, b + shift);
    Invalidate();
}

// Does not repaint; the new offset takes effect the next time the button is drawn.
void CImageButton::SetPressedStyle(PressedStyle style) noexcept {
    switch (style) {
    case PressedStyle::kRightDown:
        pressedOffset_ = POINT{1, 1};
        break;
    case PressedStyle::kDown:
        pressedOffset_ = POINT{0, 2};
        break;
    case PressedStyle::kNone:
        pressedOffset_ = POINT{0, 0};
        break;
    }
}

// Only switches the border on or off and asks for a repaint; the drawing itself happens in
// DrawItem.
void CImageButton::DrawBorder(bool draw) noexcept {
    drawBorder_ = draw;
    Invalidate();
}

void CImageButton::SizeToContent() const noexcept {
    if (bitmap_) {
        ::SetWindowPos(GetSafeHwnd(), nullptr, 0, 0, bitmapSize_.cx, bitmapSize_.cy,
                       SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

void CImageButton::DrawItem(const DRAWITEMSTRUCT& item) {
    // Saved in members because the drawing methods called below, and derived classes, read the
    // state from there.
    pressed_ = (item.itemState & ODS_SELECTED) != 0;
    focused_ = (item.itemState & ODS_FOCUS) != 0;
    disabled_ = (item.itemState & ODS_DISABLED) != 0;

    const RECT client = item.rcItem;
    const int width = client.right - client.left;
    const int height = client.bottom - client.top;
    if (width <= 0 || height <= 0) {
        return;
    }
    // Drawn off screen and copied in one step, so the face never flickers.
    Tavrix::unique_hdc memory(::CreateCompatibleDC(item.hDC));
    Tavrix::unique_hbitmap canvas(::CreateCompatibleBitmap(item.hDC, width, height));
    if (!memory || !canvas) {
        return;
    }
    // Declared after the DC and the bitmap, so it is destroyed before them. GDI does not delete a
    // bitmap that is still selected into a DC.
    Tavrix::select_object_guard selectCanvas(memory.get(), canvas.get());
    Tavrix::select_object_guard selectFont(
        memory.get(), GetFont() != nullptr ? GetFont() : ::GetStockObject(DEFAULT_GUI_FONT));
    HDC dc = memory.get();
    // The canvas starts at 0, 0 wherever the item lies in its DC; only the final BitBlt uses the
    // item's own position.
    const RECT face{0, 0, width, height};

    // Hover and press take precedence over focus. DrawTextBlock picks the text colour in the same
    // order, and the two must stay in step or text and background come from different states.
    const COLORREF background = (mouseOver_ || pressed_) ? colors_[kBackgroundIn]
                                : focused_               ? colors_[kBackgroundFocus]
                                                         : colors_[kBackgroundOut];
    Tavrix::unique_hbrush brush(::CreateSolidBrush(background));
    ::FillRect(dc, &face, brush.get());

    if (drawBorder_ && !disabled_) {
        RECT edge = face;
        if (pressed_) {
            ::DrawEdge(dc, &edge, BDR_SUNKENOUTER, BF_RECT);
        } else if (mouseOver_) {
            ::DrawEdge(dc, &edge, BDR_RAISEDINNER, BF_RECT);
        }
    }

    DrawPicture(dc, face);

    const std::wstring caption = GetText();
    if (!caption.empty()) {
        DrawCaption(dc, caption, GetCaptionBox(), pressed_, disabled_);
    }
    ::BitBlt(item.hDC, client.left, client.top, width, height, dc, 0, 0, SRCCOPY);
}

RECT CImageButton::GetCaptionBox() const noexcept {
    const RECT client = GetClientRect();
    RECT box{kMargin, kMargin, client.right - kMargin, client.bottom - kMargin};
    if (bitmap_) {
        // A picture 32 wide puts the left edge at 3 + 32 + 3 = 38, which fits the place
        // DrawPicture gives the picture when there is a caption.
        box.left = kMargin + bitmapSize_.cx + kMargin;
    }
    return box;
}

void CImageButton::DrawPicture(HDC dc, const RECT& client) {
    if (!bitmap_) {
        return;
    }
    const int width = client.right - client.left;
    const int height = client.bottom - client.top;
    // Without a caption the picture is centred: 32 wide in a button of 100 starts at 34. With a
    // caption it sits at the left margin.
    int x = GetText().empty() ? (width - bitmapSize_.cx) / 2 : kMargin;
    int y = (height - bitmapSize_.cy) / 2;
    if (pressed_ && !IsCheckBox()) {
        x += pressedOffset_.x;
        y += pressedOffset_.y;
    }
    HBITMAP picture = disabled_ && grayBitmap_ ? grayBitmap_.get() : bitmap_.get();
    Tavrix::unique_hdc source(::CreateCompatibleDC(dc));
    Tavrix::select_object_guard select(source.get(), picture);
    ::GdiTransparentBlt(dc, x, y, bitmapSize_.cx, bitmapSize_.cy, source.get(), 0, 0,
                        bitmapSize_.cx, bitmapSize_.cy, transparent_);
}

void CImageButton::DrawCaption(HDC dc, const std::wstring& caption, RECT box, bool pressed,
                               bool disabled) {
    if (pressed && !IsCheckBox()) {
        ::OffsetRect(&box, pressedOffset_.x, pressedOffset_.y);
    }
    DrawTextBlock(dc, caption, box, DT_CENTER, disabled);
}

void CImageButton::DrawTextBlock(HDC dc, const std::wstring& text, const RECT& box, UINT format,
                                 bool disabled) const {
    // DrawText centres vertically only for single lines, so the wrapped height is measured first.
    // DT_CALCRECT draws nothing but changes the rectangle, hence the copy.
    RECT measured = box;
    ::DrawTextW(dc, text.c_str(), -1, &measured, DT_WORDBREAK | format | DT_CALCRECT);
    const int textHeight = measured.bottom - measured.top;
    RECT target = box;
    // Text 26 high in a box of 40 starts 7 below its top. Text taller than the box gives a
    // negative offset and sticks out evenly above and below.
    target.top = box.top + ((box.bottom - box.top) - textHeight) / 2;
    target.bottom = target.top + textHeight;
    ::SetBkMode(dc, TRANSPARENT);
    // The highlight copy goes down first, one pixel to the lower right, so that the
    // shadow-coloured text lies on top of it and looks engraved.
    if (disabled) {
        ::OffsetRect(&target, 1, 1);
        ::SetTextColor(dc, ::GetSysColor(COLOR_3DHILIGHT));
        ::DrawTextW(dc, text.c_str(), -1, &target, DT_WORDBREAK | format);
        ::OffsetRect(&target, -1, -1);
        ::SetTextColor(dc, ::GetSysColor(COLOR_3DSHADOW));
        ::DrawTextW(dc, text.c_str(), -1, &target, DT_WORDBREAK | format);
        return;
    }
    const bool in = mouseOver_ || pressed_;
    const ColorSlot foreground = in ? kForegroundIn : focused_ ? kForegroundFocus : kForegroundOut;
    const ColorSlot background = in ? kBackgroundIn : focused_ ? kBackgroundFocus : kBackgroundOut;
    ::SetTextColor(dc, colors_[foreground]);
    ::SetBkColor(dc, colors_[background]);
    ::DrawTextW(dc, text.c_str(), -1, &target, DT_WORDBREAK | format);
}

// A leave request is used up by a single WM_MOUSELEAVE, so tracking_ is cleared there and the next
// mouse move asks again. If the request fails, the flag stays false and the following move
// retries.
void CImageButton::Track() {
    if (tracking_) {
        return;
    }
    TRACKMOUSEEVENT track{};
    track.cbSize = sizeof(track);
    track.dwFlags = TME_LEAVE;
    track.hwndTrack = GetSafeHwnd();
    tracking_ = ::TrackMouseEvent(&track) != 0;
}

LRESULT CImageButton::WindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case Ui::kReflectBase + WM_DRAWITEM: {
        auto* item = reinterpret_cast<DRAWITEMSTRUCT*>(lparam);
        if (item == nullptr) {
            return FALSE;
        }
        DrawItem(*item);
        return TRUE;
    }
    // Claims the background is erased, because DrawItem covers the whole face; erasing first would
    // cause flicker.
    case WM_ERASEBKGND:
        return TRUE;
    case BM_SETSTYLE:
        // The dialog manager switches default buttons with this; the button stays
        // owner-drawn.
        return DefaultProc(message, (wparam & ~static_cast<WPARAM>(BS_TYPEMASK)) | BS_OWNERDRAW,
                           lparam);
    // The second of two fast clicks arrives as a double click. Passing it on as a plain button
    // press makes it press the button like the first.
    case WM_LBUTTONDBLCLK:
        return DefaultProc(WM_LBUTTONDOWN, wparam, lparam);
    case WM_MOUSEMOVE:
        if (!mouseOver_) {
            mouseOver_ = true;
            Invalidate(false);
        }
        Track();
        break;
    case WM_MOUSELEAVE:
        tracking_ = false;
        if (mouseOver_) {
            mouseOver_ = false;
            Invalidate(false);
        }
        break;
    // Each of these can change how the button should look, so it is repainted before the default
    // handling goes on.
    case WM_CAPTURECHANGED:
    case WM_KILLFOCUS:
    case WM_ENABLE:
        Invalidate(false);
        break;
    default:
        break;
    }
    return DefaultProc(message, wparam, lparam);
}
