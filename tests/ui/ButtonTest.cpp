// The double-line button on the main window's template, judged by its pixels: where
// the caption and the second line are drawn, wrapping, the base drawing of text mode 2,
// the embossed disabled look, the lightened hover and pressed background, and the
// picture drawn without its transparent colour.
#include "Dialog.h"
#include "DoubleLineTextButton.h"
#include "Handles.h"
#include "Strings.h"
#include "WindowTest.h"
#include "resource.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

using namespace WindowTest;

namespace {

int Channel(std::uint32_t p, int shift) {
    return static_cast<int>((p >> shift) & 0xFF);
}

int Distance(std::uint32_t a, COLORREF b) {
    return std::abs(Channel(a, 16) - GetRValue(b)) + std::abs(Channel(a, 8) - GetGValue(b)) +
           std::abs(Channel(a, 0) - GetBValue(b));
}

std::uint32_t Pixel(COLORREF c) {
    return (static_cast<std::uint32_t>(GetRValue(c)) << 16) |
           (static_cast<std::uint32_t>(GetGValue(c)) << 8) | GetBValue(c);
}

// Rows of a region that hold ink (pixels far from the background), grouped into
// bands of consecutive rows.
struct Band {
    int top;
    int bottom; // exclusive
    int left;
    int right; // exclusive
};

std::vector<Band> InkBands(const Image& image, const RECT& region, COLORREF background,
                           int threshold = 120) {
    std::vector<Band> bands;
    bool inBand = false;
    for (int y = std::max(0, static_cast<int>(region.top));
         y < std::min(image.height, static_cast<int>(region.bottom)); ++y) {
        int left = INT32_MAX;
        int right = -1;
        for (int x = std::max(0, static_cast<int>(region.left));
             x < std::min(image.width, static_cast<int>(region.right)); ++x) {
            if (Distance(image.at(x, y), background) > threshold) {
                left = std::min(left, x);
                right = std::max(right, x + 1);
            }
        }
        if (right < 0) {
            inBand = false;
            continue;
        }
        if (!inBand) {
            bands.push_back({y, y + 1, left, right});
            inBand = true;
        } else {
            Band& band = bands.back();
            band.bottom = y + 1;
            band.left = std::min(band.left, left);
            band.right = std::max(band.right, right);
        }
    }
    return bands;
}

// Where a block of text lands: wrapped to the box's width, centred vertically.
RECT ExpectedBlock(HFONT font, const std::wstring& text, const RECT& box) {
    HDC dc = ::GetDC(nullptr);
    RECT measured = box;
    {
        Tavrix::select_object_guard select(dc, font);
        ::DrawTextW(dc, text.c_str(), -1, &measured, DT_WORDBREAK | DT_LEFT | DT_CALCRECT);
    }
    ::ReleaseDC(nullptr, dc);
    const int height = measured.bottom - measured.top;
    RECT block = box;
    block.top = box.top + ((box.bottom - box.top) - height) / 2;
    block.bottom = block.top + height;
    return block;
}

const wchar_t kCaption[] = L"Quick scan";
const wchar_t kSecond[] = L"Scan system areas and potentially dangerous files";

class Button : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dialog_.Create());
        window_ = dialog_.GetSafeHwnd();
        ShowOnTop(window_, POINT{1180, 40});
        buttonFont_.reset(
            ::CreateFontW(18, 0, 0, 0, 700, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0x20, L"Verdana"));
        titleFont_.reset(::CreateFontW(28, 0, 0, 0, 700, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0x20,
                                       L"Times New Roman"));
        Prepare(quick_, IDC_MAIN_QUICK_SCAN, IDB_QUICK_SCAN, IDS_QUICK_SCAN,
                IDS_QUICK_SCAN_DESCRIPTION);
        Prepare(full_, IDC_MAIN_FULL_SCAN, IDB_FULL_SCAN, IDS_FULL_SCAN, IDS_FULL_SCAN_DESCRIPTION);
        Prepare(custom_, IDC_MAIN_CUSTOM_SCAN, IDB_CUSTOM_SCAN, IDS_CUSTOM_SCAN,
                IDS_CUSTOM_SCAN_DESCRIPTION);
        ASSERT_TRUE(repository_.Attach(window_, IDC_MAIN_REPOSITORY));
        repository_.Subclass();
        repository_.SetTextMode(1);
        repository_.SetBitmaps(IDB_RESTORE, RGB(0, 0, 0));
        repository_.LightenHoverBackground(30);
        repository_.SetText(Ui::LoadText(IDS_RECOVER_UNTREATED));
        ASSERT_TRUE(logo_.Attach(window_, IDC_MAIN_LOGO));
        logo_.Subclass();
        logo_.SetBitmaps(IDB_LOGO, RGB(255, 255, 255));
        logo_.SetPressedStyle(CImageButton::PressedStyle::kNone);
        logo_.SizeToContent();
        logo_.DrawBorder(false);
        ::SendDlgItemMessageW(window_, IDC_MAIN_TITLE, WM_SETFONT,
                              reinterpret_cast<WPARAM>(titleFont_.get()), TRUE);
        PumpPending();
    }
    void TearDown() override { dialog_.DestroyWindow(); }

    void Prepare(CDoubleLineTextButton& button, int id, UINT bitmap, UINT caption, UINT second) {
        ASSERT_TRUE(button.Attach(window_, id));
        button.Subclass();
        button.SetFont(buttonFont_.get());
        button.SetTextMode(1);
        button.SetBitmaps(bitmap, RGB(0, 0, 0));
        button.LightenHoverBackground(30);
        button.SetText(Ui::LoadText(caption));
        button.SetSecondLine(Ui::LoadText(second).c_str());
    }

    Image Shot(const CImageButton& button) { return Capture(button.GetSafeHwnd(), false); }

    CDialog dialog_{IDD_TAVRIXLIVESCANNER_DIALOG};
    HWND window_ = nullptr;
    Tavrix::unique_hfont buttonFont_;
    Tavrix::unique_hfont titleFont_;
    CDoubleLineTextButton quick_;
    CDoubleLineTextButton full_;
    CDoubleLineTextButton custom_;
    CDoubleLineTextButton repository_;
    CDoubleLineTextButton logo_;
};

TEST_F(Button, ASecondLineSplitsTheCaptionBox) {
    Screenshot(window_, "main-window");
    const RECT box = quick_.GetCaptionBox();
    const int h = box.bottom - box.top;
    RECT first = box;
    first.bottom -= h / 2;
    RECT second = box;
    second.top += (h - h / 2) / 2;
    second.right -= h / 2;
    const RECT captionAt = ExpectedBlock(buttonFont_.get(), kCaption, first);
    const RECT lineAt = ExpectedBlock(quick_.GetSecondLineFont(), kSecond, second);

    const Image image = Shot(quick_);
    const auto bands = InkBands(image, box, ::GetSysColor(COLOR_BTNFACE));
    // The caption, then the second line, which wraps in its narrower box.
    ASSERT_GE(bands.size(), 2u);
    EXPECT_GE(bands[0].top, captionAt.top);
    EXPECT_LE(bands[0].bottom, captionAt.bottom);
    EXPECT_LE(bands[0].left - box.left, 3);
    EXPECT_GT(lineAt.bottom - lineAt.top, 20) << "this second line takes two lines";
    for (size_t i = 1; i < bands.size(); ++i) {
        EXPECT_GE(bands[i].top, lineAt.top) << i;
        EXPECT_LE(bands[i].bottom, lineAt.bottom) << i;
        EXPECT_LE(bands[i].right, second.right) << i;
        EXPECT_LE(bands[i].left - box.left, 3) << i;
    }
}

TEST_F(Button, WithoutASecondLineTheCaptionIsCentredVertically) {
    CDoubleLineTextButton& b = repository_;
    b.SetSecondLine(L"");
    b.SetSecondLine(nullptr);
    EXPECT_FALSE(b.HasSecondLine());
    full_.SetSecondLine(L""); // keeps the line it has
    EXPECT_TRUE(full_.HasSecondLine());

    // A button of the main window's size with the button font and no second line.
    CDoubleLineTextButton plain;
    ASSERT_TRUE(plain.Attach(window_, IDC_MAIN_CUSTOM_SCAN));
    custom_.Detach();
    plain.Subclass();
    plain.SetFont(buttonFont_.get());
    plain.SetTextMode(1);
    plain.SetBitmaps(IDB_CUSTOM_SCAN, RGB(0, 0, 0));
    plain.SetText(L"Custom scan");
    const RECT box = plain.GetCaptionBox();
    const RECT expected = ExpectedBlock(buttonFont_.get(), L"Custom scan", box);
    const auto bands = InkBands(Shot(plain), box, ::GetSysColor(COLOR_BTNFACE));
    ASSERT_EQ(bands.size(), 1u);
    EXPECT_GE(bands[0].top, expected.top);
    EXPECT_LE(bands[0].bottom, expected.bottom);
    const int inkMiddle = (bands[0].top + bands[0].bottom) / 2;
    EXPECT_NEAR(inkMiddle, (box.top + box.bottom) / 2, 3);
    Screenshot(window_, "no-second-line");
}

TEST_F(Button, ALongCaptionWrapsAtWordsAndStaysLeftAligned) {
    const std::wstring text = L"Recover files that were not treated, restore them where they were "
                              L"or into a folder of your choice";
    repository_.SetText(text);
    const RECT box = repository_.GetCaptionBox();
    const RECT expected = ExpectedBlock(repository_.GetFont(), text, box);
    ASSERT_GT(expected.bottom - expected.top, 20) << "the text must need two lines";
    const auto bands = InkBands(Shot(repository_), box, ::GetSysColor(COLOR_BTNFACE));
    ASSERT_GE(bands.size(), 2u);
    for (const auto& band : bands) {
        EXPECT_LE(band.left - box.left, 3);
        EXPECT_LE(band.right, box.right);
    }
    EXPECT_GE(bands.front().top, expected.top);
    EXPECT_LE(bands.back().bottom, expected.bottom);
    Screenshot(window_, "wrapped");
}

TEST_F(Button, TextModeTwoDrawsTheCaptionAsTheBaseButton) {
    CDoubleLineTextButton base;
    EXPECT_EQ(base.GetTextMode(), 2);
    base.SetTextMode(3);
    EXPECT_EQ(base.GetTextMode(), 2);
    for (int n : {-5, 0, 2}) {
        CDoubleLineTextButton b;
        b.SetTextMode(n);
        EXPECT_EQ(b.GetTextMode(), 1) << n;
    }

    custom_.Detach();
    ASSERT_TRUE(base.Attach(window_, IDC_MAIN_CUSTOM_SCAN));
    base.Subclass();
    base.SetFont(buttonFont_.get());
    base.SetBitmaps(IDB_CUSTOM_SCAN, RGB(0, 0, 0));
    base.SetText(L"Custom scan");
    base.SetSecondLine(L"never drawn in this mode");
    const RECT box = base.GetCaptionBox();
    const auto bands = InkBands(Shot(base), box, ::GetSysColor(COLOR_BTNFACE));
    ASSERT_EQ(bands.size(), 1u);
    EXPECT_NEAR((bands[0].left + bands[0].right) / 2, (box.left + box.right) / 2, 3);
    EXPECT_GT(bands[0].left - box.left, 20);
    Screenshot(window_, "text-mode-2");
}

TEST_F(Button, ADisabledButtonShowsBothLinesEmbossed) {
    ::EnableWindow(quick_.GetSafeHwnd(), FALSE);
    const RECT box = quick_.GetCaptionBox();
    const Image image = Shot(quick_);
    Screenshot(window_, "disabled");
    const COLORREF highlight = ::GetSysColor(COLOR_3DHILIGHT);
    const COLORREF shadow = ::GetSysColor(COLOR_3DSHADOW);
    const COLORREF text = ::GetSysColor(COLOR_BTNTEXT);
    int light = 0;
    int lightOverShadow = 0;
    int dark = 0;
    int textColoured = 0;
    for (int y = box.top; y < box.bottom - 1; ++y) {
        for (int x = box.left; x < box.right - 1; ++x) {
            const std::uint32_t p = image.at(x, y);
            if (p == Pixel(text)) {
                ++textColoured;
            }
            if (p == Pixel(shadow)) {
                ++dark;
                if (image.at(x + 1, y + 1) == Pixel(highlight)) {
                    ++lightOverShadow;
                }
            }
            if (p == Pixel(highlight)) {
                ++light;
            }
        }
    }
    EXPECT_EQ(textColoured, 0);
    EXPECT_GT(dark, 100);
    EXPECT_GT(light, 100);
    // The highlight copy lies one pixel right and down of the shadow copy.
    EXPECT_GT(lightOverShadow, dark / 4);
    // Caption and second line are both there, the second line in its own font.
    const auto bands = InkBands(image, box, ::GetSysColor(COLOR_BTNFACE), 60);
    ASSERT_GE(bands.size(), 2u);
    const int h = box.bottom - box.top;
    EXPECT_LT(bands.front().bottom, box.bottom - h / 2 + 2);
    EXPECT_GT(bands.back().top, box.top + (h - h / 2) / 2);
}

TEST_F(Button, HoverAndPressedBackgroundIsLightenedUpTo255) {
    const COLORREF face = ::GetSysColor(COLOR_BTNFACE);
    const int shift =
        std::min(30, 255 - std::max({GetRValue(face), GetGValue(face), GetBValue(face)}));
    const COLORREF lightened =
        RGB(GetRValue(face) + shift, GetGValue(face) + shift, GetBValue(face) + shift);
    EXPECT_EQ(quick_.GetColor(CImageButton::kBackgroundIn), lightened);
    EXPECT_EQ(quick_.GetColor(CImageButton::kBackgroundOut), face);
    EXPECT_EQ(quick_.GetColor(CImageButton::kForegroundIn), ::GetSysColor(COLOR_BTNTEXT));
    // Lightening again stops at 255 for every part.
    quick_.LightenHoverBackground(30);
    quick_.LightenHoverBackground(30);
    const COLORREF twice = quick_.GetColor(CImageButton::kBackgroundIn);
    const int maxPart = std::max({GetRValue(twice), GetGValue(twice), GetBValue(twice)});
    EXPECT_LE(maxPart, 255);
    EXPECT_EQ(GetRValue(twice) - GetRValue(face), GetGValue(twice) - GetGValue(face));
    EXPECT_EQ(GetGValue(twice) - GetGValue(face), GetBValue(twice) - GetBValue(face));

    const RECT client = full_.GetClientRect();
    const int x = client.right - 6;
    const int y = 6;
    EXPECT_EQ(Shot(full_).at(x, y), Pixel(face));

    // The real pointer over the button.
    RECT screen = full_.GetWindowRect();
    ::SetCursorPos((screen.left + screen.right) / 2, (screen.top + screen.bottom) / 2);
    ASSERT_TRUE(PumpUntil([&] { return full_.IsMouseOver(); }));
    EXPECT_EQ(Shot(full_).at(x, y), Pixel(lightened));
    Screenshot(window_, "hover");

    // Moved again while waiting: on a loaded display the earlier move's motion can come
    // after this one and put the pointer back over the button.
    ASSERT_TRUE(PumpUntil([&] {
        ::SetCursorPos(2, 2);
        return !full_.IsMouseOver();
    }));
    full_.Send(BM_SETSTATE, TRUE);
    PumpPending();
    EXPECT_TRUE(full_.IsPressed());
    EXPECT_EQ(Shot(full_).at(x, y), Pixel(lightened));
    Screenshot(window_, "pressed");
    full_.Send(BM_SETSTATE, FALSE);
}

TEST_F(Button, PicturesAreDrawnWithoutTheirTransparentColour) {
    // The logo is sized to its picture; no white of its background shows.
    const SIZE size = logo_.GetBitmapSize();
    const RECT client = logo_.GetClientRect();
    EXPECT_EQ(client.right, size.cx);
    EXPECT_EQ(client.bottom, size.cy);
    const Image logo = Shot(logo_);
    int white = 0;
    int picture = 0;
    for (auto p : logo.pixels) {
        white += p == 0xFFFFFF ? 1 : 0;
        picture += Distance(p, ::GetSysColor(COLOR_BTNFACE)) > 60 ? 1 : 0;
    }
    EXPECT_EQ(white, 0);
    EXPECT_GT(picture, size.cx * size.cy / 3);

    // The scan buttons' pictures leave out their black.
    const Image quick = Shot(quick_);
    const SIZE bitmap = quick_.GetBitmapSize();
    int black = 0;
    picture = 0;
    for (int y = 0; y < quick.height; ++y) {
        for (int x = 0; x < std::min(quick.width, 3 + static_cast<int>(bitmap.cx)); ++x) {
            black += quick.at(x, y) == 0 ? 1 : 0;
            picture += Distance(quick.at(x, y), ::GetSysColor(COLOR_BTNFACE)) > 60 ? 1 : 0;
        }
    }
    EXPECT_EQ(black, 0);
    EXPECT_GT(picture, bitmap.cx * bitmap.cy / 4);
}

} // namespace
