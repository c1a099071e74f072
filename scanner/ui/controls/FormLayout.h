// FormLayout keeps the controls of a resizable dialog in place while the window is
// resized: a registered control follows the right and/or bottom edge of the client area
// (move mode) or stretches with it (size mode), and the window never becomes smaller
// than it was when Bind ran.
//
// A dialog derives from CDialog first and FormLayout second, calls Bind at the start
// of OnInitDialog, registers its controls with AddControl, and forwards:
//     void OnSizing(UINT, RECT& rect) override { LayoutSizing(rect); }
//     void OnSize(UINT, int, int) override { LayoutSize(); }
// A mode names the edges of the client area a control moves with or stretches to.
// Positions are computed from the recorded start, never from the current position, so
// resizing accumulates no rounding.
#pragma once

#include <windows.h>

#include <map>

enum class LayoutEdges : unsigned {
    None = 0,
    Right = 1,
    Bottom = 2,
    RightAndBottom = Right | Bottom,
};

constexpr LayoutEdges operator|(LayoutEdges a, LayoutEdges b) noexcept {
    return static_cast<LayoutEdges>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}

// True when `edges` holds every edge of `edge`.
constexpr bool HasEdge(LayoutEdges edges, LayoutEdges edge) noexcept {
    return (static_cast<unsigned>(edges) & static_cast<unsigned>(edge)) ==
           static_cast<unsigned>(edge);
}

class FormLayout {
public:
    struct ControlLayout {
        int left = 0;
        int top = 0;
        int rightGap = 0;  // initial client right - control's right edge
        int bottomGap = 0; // initial client bottom - control's bottom edge
        int width = 0;
        int height = 0;
        LayoutEdges sizeMode = LayoutEdges::None; // the edges it stretches to
        LayoutEdges moveMode = LayoutEdges::None; // the edges it moves with
    };

    FormLayout() = default;
    FormLayout(const FormLayout&) = delete;
    FormLayout& operator=(const FormLayout&) = delete;
    virtual ~FormLayout() = default;

    // Records the dialog's window size as the minimum and its client rectangle;
    // nothing when already bound.
    void Bind(HWND dialog) noexcept;
    // Registers (or re-registers) a control of the bound dialog; nothing for null.
    void AddControl(HWND control, LayoutEdges moveMode, LayoutEdges sizeMode);
    // Corrects a proposed window rectangle to the minimum size (right or bottom edge);
    // true when nothing had to change.
    bool ClampSize(RECT& proposed) const noexcept;
    // Places every registered control for the current client size, then redraws the
    // dialog once. Nothing while not bound.
    virtual void Relayout();

    // The message glue: WM_SIZING (ClampSize, then Relayout when nothing changed) and
    // WM_SIZE (Relayout).
    void LayoutSizing(RECT& proposed);
    void LayoutSize();

    bool IsBound() const noexcept { return owner_ != nullptr; }
    int MinimumWidth() const noexcept { return minimumWidth_; }
    int MinimumHeight() const noexcept { return minimumHeight_; }
    const RECT& InitialClientRect() const noexcept { return initialClient_; }
    const std::map<HWND, ControlLayout>& Controls() const noexcept { return controls_; }

private:
    int minimumWidth_ = 0;
    int minimumHeight_ = 0;
    RECT initialClient_{};
    HWND owner_ = nullptr;
    std::map<HWND, ControlLayout> controls_;
};
