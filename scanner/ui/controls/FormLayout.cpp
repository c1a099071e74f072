/*
 * Keeps child controls aligned with the right and bottom edges of a resizable window. Bind records
 * the starting size, AddControl stores each control's position and its distances from those edges,
 * and Relayout turns these records into new positions for the current client area. Bind has to run
 * before AddControl, since the distances are measured against the client rectangle it saves.
 */
#include "FormLayout.h"

void FormLayout::Bind(HWND dialog) noexcept {
    if (owner_ != nullptr || dialog == nullptr) {
        return;
    }
    owner_ = dialog;
    RECT window{};
    ::GetWindowRect(dialog, &window);
    minimumWidth_ = window.right - window.left;
    minimumHeight_ = window.bottom - window.top;
    ::GetClientRect(dialog, &initialClient_);
}

// Expects the dialog still at its initial client size, because the gaps relate the control's
// present position to that size. A control ending at 150 in a client area 300 wide gets a rightGap
// of 150. Adding the same handle again replaces its record.
void FormLayout::AddControl(HWND control, LayoutEdges moveMode, LayoutEdges sizeMode) {
    if (control == nullptr) {
        return;
    }
    RECT rect{};
    ::GetWindowRect(control, &rect);
    POINT topLeft{rect.left, rect.top};
    POINT bottomRight{rect.right, rect.bottom};
    ::ScreenToClient(owner_, &topLeft);
    ::ScreenToClient(owner_, &bottomRight);
    ControlLayout layout;
    layout.left = topLeft.x;
    layout.top = topLeft.y;
    layout.rightGap = initialClient_.right - bottomRight.x;
    layout.bottomGap = initialClient_.bottom - bottomRight.y;
    layout.width = bottomRight.x - topLeft.x;
    layout.height = bottomRight.y - topLeft.y;
    layout.sizeMode = sizeMode;
    layout.moveMode = moveMode;
    controls_[control] = layout;
}

bool FormLayout::ClampSize(RECT& proposed) const noexcept {
    bool unchanged = true;
    if (proposed.right - proposed.left < minimumWidth_) {
        proposed.right = proposed.left + minimumWidth_;
        unchanged = false;
    }
    if (proposed.bottom - proposed.top < minimumHeight_) {
        proposed.bottom = proposed.top + minimumHeight_;
        unchanged = false;
    }
    return unchanged;
}

void FormLayout::Relayout() {
    if (owner_ == nullptr) {
        return;
    }
    RECT client{};
    ::GetClientRect(owner_, &client);
    for (const auto& [control, c] : controls_) {
        // Stays empty for a control with neither mode, which the check before MoveWindow then
        // skips.
        RECT target{0, 0, 0, 0};
        if (c.moveMode != LayoutEdges::None) {
            RECT moved{c.left, c.top, c.left + c.width, c.top + c.height};
            if (HasEdge(c.moveMode, LayoutEdges::Right)) {
                // With left 100, width 50 and rightGap 150, a client width of 400 gives right 250
                // and left 200: the width is kept and the control shifts.
                moved.right = client.right - c.rightGap;
                moved.left = moved.right - c.width;
            }
            if (HasEdge(c.moveMode, LayoutEdges::Bottom)) {
                moved.bottom = client.bottom - c.bottomGap;
                moved.top = moved.bottom - c.height;
            }
            target = moved;
        }
        // A size mode replaces the moved rectangle instead of adding to it. The same control
        // stretched to the right runs from its recorded left 100 to 250.
        if (c.sizeMode != LayoutEdges::None) {
            RECT sized{c.left, c.top, c.left + c.width, c.top + c.height};
            if (HasEdge(c.sizeMode, LayoutEdges::Right)) {
                sized.right = client.right - c.rightGap;
            }
            if (HasEdge(c.sizeMode, LayoutEdges::Bottom)) {
                sized.bottom = client.bottom - c.bottomGap;
            }
            target = sized;
        }
        // Also skips a stretched control whose far edge has met or passed its near edge; it keeps
        // its last place.
        if (!::IsRectEmpty(&target)) {
            ::MoveWindow(control, target.left, target.top, target.right - target.left,
                         target.bottom - target.top, FALSE);
        }
    }
    ::RedrawWindow(owner_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

void FormLayout::LayoutSizing(RECT& proposed) {
    if (ClampSize(proposed)) {
        Relayout();
    }
}

void FormLayout::LayoutSize() {
    Relayout();
}
