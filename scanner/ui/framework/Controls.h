// Thin wrappers of the standard controls the windows use. Each wraps a control of a
// dialog (Attach(dialog, id)); it neither creates nor destroys it. Operations answer
// what the underlying message answers (bool for success, -1 for "no item").
#pragma once

#include "Window.h"
#include "WindowHandles.h"

#include <windows.h>

#include <commctrl.h>

#include <string>

// Push buttons, check boxes and radio buttons.
class CButton : public CWindow {
public:
    int GetCheck() const noexcept { return static_cast<int>(Send(BM_GETCHECK)); }
    void SetCheck(int state) const noexcept { Send(BM_SETCHECK, static_cast<WPARAM>(state)); }
    // Presses the button as a click would (BN_CLICKED to the parent).
    void Click() const noexcept { Send(BM_CLICK); }
};

// Static texts, group boxes and pictures.
class CStatic : public CWindow {};

class CProgressCtrl : public CWindow {
public:
    void SetRange32(int lower, int upper) const noexcept {
        Send(PBM_SETRANGE32, static_cast<WPARAM>(lower), upper);
    }
    int SetPos(int position) const noexcept {
        return static_cast<int>(Send(PBM_SETPOS, static_cast<WPARAM>(position)));
    }
    int GetPos() const noexcept { return static_cast<int>(Send(PBM_GETPOS)); }
};

// A combo box (the drop-down lists of the windows).
class CComboBox : public CWindow {
public:
    void ResetContent() const noexcept { Send(CB_RESETCONTENT); }
    int AddString(const std::wstring& text) const noexcept {
        return static_cast<int>(Send(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str())));
    }
    int GetCount() const noexcept { return static_cast<int>(Send(CB_GETCOUNT)); }
    int GetCurSel() const noexcept { return static_cast<int>(Send(CB_GETCURSEL)); }
    int SetCurSel(int index) const noexcept {
        return static_cast<int>(Send(CB_SETCURSEL, static_cast<WPARAM>(index)));
    }
    std::wstring GetLBText(int index) const;
};

// A list view in report mode, with check boxes when LVS_EX_CHECKBOXES is set.
class CListCtrl : public CWindow {
public:
    DWORD GetExtendedStyle() const noexcept {
        return static_cast<DWORD>(Send(LVM_GETEXTENDEDLISTVIEWSTYLE));
    }
    void SetExtendedStyle(DWORD style) const noexcept {
        Send(LVM_SETEXTENDEDLISTVIEWSTYLE, 0, static_cast<LPARAM>(style));
    }
    // Adds styles to the current extended style.
    void AddExtendedStyle(DWORD style) const noexcept {
        SetExtendedStyle(GetExtendedStyle() | style);
    }

    // format: LVCFMT_LEFT, LVCFMT_CENTER, LVCFMT_RIGHT. Returns the column's index or -1.
    int InsertColumn(int index, const std::wstring& heading, int format, int width) const noexcept;
    int GetColumnWidth(int column) const noexcept {
        return static_cast<int>(Send(LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(column)));
    }
    bool SetColumnWidth(int column, int width) const noexcept {
        return Send(LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(column), MAKELPARAM(width, 0)) != 0;
    }

    int GetItemCount() const noexcept { return static_cast<int>(Send(LVM_GETITEMCOUNT)); }
    // Inserts a row at index with text in column 0, and the small image of that index
    // in front of it (I_IMAGENONE: none); returns its index or -1.
    int InsertItem(int index, const std::wstring& text, int image = I_IMAGENONE) const noexcept;
    bool SetItemText(int row, int column, const std::wstring& text) const noexcept;
    std::wstring GetItemText(int row, int column) const;
    bool DeleteItem(int row) const noexcept {
        return Send(LVM_DELETEITEM, static_cast<WPARAM>(row)) != 0;
    }
    bool DeleteAllItems() const noexcept { return Send(LVM_DELETEALLITEMS) != 0; }

    // The check box of a row (LVS_EX_CHECKBOXES).
    bool GetCheck(int row) const noexcept;
    bool SetCheck(int row, bool checked) const noexcept;
};

// A tree view; items carry a state image (the check boxes of TVS_CHECKBOXES: 1
// unchecked, 2 checked) and may be bold. In a tree with TVS_CHECKBOXES InsertItem
// gives every new item state image 1.
class CTreeCtrl : public CWindow {
public:
    struct InsertArgs {
        std::wstring text;
        HTREEITEM parent = TVI_ROOT;
        HTREEITEM after = TVI_LAST;
        int image = 0;
        int selectedImage = 0;
        // Announces one child so that an expand button shows before children exist.
        bool hasChildren = false;
        LPARAM data = 0;
    };

    HTREEITEM InsertItem(const InsertArgs& args) const noexcept;
    bool DeleteItem(HTREEITEM item) const noexcept {
        return Send(TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(item)) != 0;
    }
    bool DeleteAllItems() const noexcept {
        return Send(TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT)) != 0;
    }

    std::wstring GetItemText(HTREEITEM item) const;
    LPARAM GetItemData(HTREEITEM item) const noexcept;
    HTREEITEM GetRootItem() const noexcept { return Next(nullptr, TVGN_ROOT); }
    HTREEITEM GetChildItem(HTREEITEM item) const noexcept { return Next(item, TVGN_CHILD); }
    HTREEITEM GetNextSiblingItem(HTREEITEM item) const noexcept { return Next(item, TVGN_NEXT); }
    HTREEITEM GetParentItem(HTREEITEM item) const noexcept { return Next(item, TVGN_PARENT); }
    HTREEITEM GetSelectedItem() const noexcept { return Next(nullptr, TVGN_CARET); }
    bool SelectItem(HTREEITEM item) const noexcept {
        return Send(TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item)) != 0;
    }
    bool Expand(HTREEITEM item, UINT action) const noexcept {
        return Send(TVM_EXPAND, action, reinterpret_cast<LPARAM>(item)) != 0;
    }
    int GetCount() const noexcept { return static_cast<int>(Send(TVM_GETCOUNT)); }

    UINT GetItemState(HTREEITEM item, UINT mask) const noexcept;
    bool SetItemState(HTREEITEM item, UINT state, UINT mask) const noexcept;
    // State image index (1 unchecked, 2 checked with TVS_CHECKBOXES; 0 none).
    int GetStateImage(HTREEITEM item) const noexcept {
        return static_cast<int>((GetItemState(item, TVIS_STATEIMAGEMASK) >> 12) & 0xF);
    }
    bool SetStateImage(HTREEITEM item, int image) const noexcept {
        return SetItemState(item, INDEXTOSTATEIMAGEMASK(image), TVIS_STATEIMAGEMASK);
    }
    bool IsBold(HTREEITEM item) const noexcept {
        return (GetItemState(item, TVIS_BOLD) & TVIS_BOLD) != 0;
    }
    bool SetBold(HTREEITEM item, bool bold) const noexcept {
        return SetItemState(item, bold ? TVIS_BOLD : 0, TVIS_BOLD);
    }
    bool IsExpanded(HTREEITEM item) const noexcept {
        return (GetItemState(item, TVIS_EXPANDED) & TVIS_EXPANDED) != 0;
    }

    // The item at a client point, and where on it the point lies (TVHT_* flags).
    HTREEITEM HitTest(POINT point, UINT* flags = nullptr) const noexcept;
    // The item's rectangle in client coordinates (text only when textOnly).
    bool GetItemRect(HTREEITEM item, RECT& rect, bool textOnly) const noexcept;

    HIMAGELIST SetImageList(HIMAGELIST list, int kind = TVSIL_NORMAL) const noexcept {
        return reinterpret_cast<HIMAGELIST>(
            Send(TVM_SETIMAGELIST, static_cast<WPARAM>(kind), reinterpret_cast<LPARAM>(list)));
    }
    // Gives the tree state images of its own: 1 an empty check box, 2 a ticked one (the
    // system's check box pictures), owned by this wrapper. The tree's built-in images
    // of TVS_CHECKBOXES do not show the tick everywhere.
    bool SetCheckBoxImages();

private:
    Tavrix::unique_himagelist checkBoxes_;

    HTREEITEM Next(HTREEITEM item, UINT relation) const noexcept {
        return reinterpret_cast<HTREEITEM>(
            Send(TVM_GETNEXTITEM, relation, reinterpret_cast<LPARAM>(item)));
    }
};
