// CDoubleLineTextButton: an image button whose caption may carry a second line in a
// smaller font below it.
//
// Text mode 2 (the default) draws the caption as the base button does. Text mode 1
// draws the caption left-aligned and centred vertically, and, once a second line is
// set, splits the caption box: the caption in its upper half, the second line in
// 8-point Arial below it.
#pragma once

#include "ImageButton.h"

#include <string>

class CDoubleLineTextButton : public CImageButton {
public:
    CDoubleLineTextButton();
    ~CDoubleLineTextButton() override;

    // Stores a non-null, non-empty text as the second line; anything else changes nothing.
    void SetSecondLine(const wchar_t* text);
    // Any n up to 2 selects text mode 1; a larger n changes nothing.
    void SetTextMode(int n) noexcept;

    int GetTextMode() const noexcept { return textMode_; }
    bool HasSecondLine() const noexcept { return hasSecondLine_; }
    const std::wstring& GetSecondLine() const noexcept { return secondLine_; }
    HFONT GetSecondLineFont() const noexcept { return secondLineFont_.get(); }

protected:
    void DrawCaption(HDC dc, const std::wstring& caption, RECT box, bool pressed,
                     bool disabled) override;

private:
    Tavrix::unique_hfont secondLineFont_;
    std::wstring secondLine_;
    bool hasSecondLine_ = false;
    int textMode_ = 2;
};
