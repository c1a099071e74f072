/*
 * Translates method calls into control messages and turns the answers back into strings, flags and
 * handles. The structures and text pointers passed along live on the caller's stack, which is
 * enough because Send returns only after the control has answered. Items and texts stay in the
 * controls and are asked for anew at each call. The one thing kept here is the tree's check box
 * image list, which must outlive its use by the tree.
 */
#include "Controls.h"

#include <vector>

// Asks for the length first and sizes the buffer to it. An invalid index and an entry without text
// both give an empty string.
std::wstring CComboBox::GetLBText(int index) const {
    const LRESULT length = Send(CB_GETLBTEXTLEN, static_cast<WPARAM>(index));
    if (length == CB_ERR || length <= 0) {
        return {};
    }
    // CB_GETLBTEXTLEN does not count the terminating null that CB_GETLBTEXT writes, hence the
    // extra element.
    std::vector<wchar_t> buffer(static_cast<size_t>(length) + 1);
    const LRESULT copied =
        Send(CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(buffer.data()));
    return copied == CB_ERR ? std::wstring()
                            : std::wstring(buffer.data(), static_cast<size_t>(copied));
}

int CListCtrl::InsertColumn(int index, const std::wstring& heading, int format,
                            int width) const noexcept {
    LVCOLUMNW column{};
    column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
    column.fmt = format;
    column.cx = width;
    column.pszText = const_cast<wchar_t*>(heading.c_str());
    column.iSubItem = index;
    return static_cast<int>(
        Send(LVM_INSERTCOLUMNW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&column)));
}

int CListCtrl::InsertItem(int index, const std::wstring& text, int image) const noexcept {
    LVITEMW item{};
    item.mask = LVIF_TEXT | LVIF_IMAGE;
    item.iItem = index;
    item.iImage = image;
    item.pszText = const_cast<wchar_t*>(text.c_str());
    return static_cast<int>(Send(LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
}

bool CListCtrl::SetItemText(int row, int column, const std::wstring& text) const noexcept {
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = const_cast<wchar_t*>(text.c_str());
    return Send(LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item)) != 0;
}

std::wstring CListCtrl::GetItemText(int row, int column) const {
    // LVM_GETITEMTEXTW answers the length copied; grow until the text fits.
    for (size_t size = 256; size <= (1u << 20); size *= 4) {
        std::vector<wchar_t> buffer(size);
        LVITEMW item{};
        item.iSubItem = column;
        item.pszText = buffer.data();
        item.cchTextMax = static_cast<int>(size);
        const auto length = static_cast<size_t>(
            Send(LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item)));
        // A copy that fills the buffer may have been cut, so it is tried again with four times the
        // room: at size 256 a length of 254 is accepted, while 255 leads to a buffer of 1024.
        if (length + 1 < size) {
            return std::wstring(buffer.data(), length);
        }
    }
    // Reached when the text fills even the last buffer of 1048576 characters; the caller gets an
    // empty string, not a shortened one.
    return {};
}

bool CListCtrl::GetCheck(int row) const noexcept {
    const auto state =
        static_cast<UINT>(Send(LVM_GETITEMSTATE, static_cast<WPARAM>(row), LVIS_STATEIMAGEMASK));
    // The state image index sits in bits 12 to 15: 0x2000 gives 2 (checked), 0x1000 gives 1
    // (unchecked), and 0 means the row has no check box.
    return ((state & LVIS_STATEIMAGEMASK) >> 12) == 2;
}

bool CListCtrl::SetCheck(int row, bool checked) const noexcept {
    LVITEMW item{};
    // Limits the change to the state image bits, so selection and focus of the row stay as they
    // are. By the rules of LVM_SETITEMSTATE a row of -1 changes all rows.
    item.stateMask = LVIS_STATEIMAGEMASK;
    item.state = INDEXTOSTATEIMAGEMASK(checked ? 2 : 1);
    return Send(LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item)) != 0;
}

HTREEITEM CTreeCtrl::InsertItem(const InsertArgs& args) const noexcept {
    TVINSERTSTRUCTW insert{};
    insert.hParent = args.parent;
    insert.hInsertAfter = args.after;
    insert.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_CHILDREN | TVIF_PARAM;
    insert.item.pszText = const_cast<wchar_t*>(args.text.c_str());
    insert.item.iImage = args.image;
    insert.item.iSelectedImage = args.selectedImage;
    insert.item.cChildren = args.hasChildren ? 1 : 0;
    insert.item.lParam = args.data;
    if ((GetStyle() & TVS_CHECKBOXES) != 0) {
        // New entries of a tree with check boxes start unchecked.
        insert.item.mask |= TVIF_STATE;
        insert.item.state = INDEXTOSTATEIMAGEMASK(1);
        insert.item.stateMask = TVIS_STATEIMAGEMASK;
    }
    return reinterpret_cast<HTREEITEM>(Send(TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert)));
}

// Reads with buffers of 264, 1056, 4224 and 16896 characters until the text leaves room to spare.
// A failed query and a text too long for the last buffer both give an empty string.
std::wstring CTreeCtrl::GetItemText(HTREEITEM item) const {
    for (size_t size = 264; size <= (1u << 16); size *= 4) {
        std::vector<wchar_t> buffer(size);
        TVITEMW query{};
        query.mask = TVIF_TEXT;
        query.hItem = item;
        query.pszText = buffer.data();
        query.cchTextMax = static_cast<int>(size);
        if (Send(TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&query)) == 0) {
            return {};
        }
        // The control may point pszText at a buffer of its own instead of filling the one passed
        // in, so the text is taken from the structure.
        std::wstring text(query.pszText);
        if (text.size() + 1 < size) {
            return text;
        }
    }
    return {};
}

LPARAM CTreeCtrl::GetItemData(HTREEITEM item) const noexcept {
    TVITEMW query{};
    query.mask = TVIF_PARAM;
    query.hItem = item;
    // A 0 can mean a failed query as well as an item stored with 0.
    return Send(TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&query)) != 0 ? query.lParam : 0;
}

UINT CTreeCtrl::GetItemState(HTREEITEM item, UINT mask) const noexcept {
    return static_cast<UINT>(Send(TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(item), mask)) & mask;
}

bool CTreeCtrl::SetItemState(HTREEITEM item, UINT state, UINT mask) const noexcept {
    TVITEMW change{};
    change.mask = TVIF_STATE;
    change.hItem = item;
    change.state = state;
    // Only bits in mask change; SetBold and SetStateImage rely on this to leave each other's bits
    // alone.
    change.stateMask = mask;
    return Send(TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&change)) != 0;
}

HTREEITEM CTreeCtrl::HitTest(POINT point, UINT* flags) const noexcept {
    TVHITTESTINFO info{};
    info.pt = point;
    auto* item = reinterpret_cast<HTREEITEM>(Send(TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&info)));
    if (flags != nullptr) {
        *flags = info.flags;
    }
    return item;
}

bool CTreeCtrl::GetItemRect(HTREEITEM item, RECT& rect, bool textOnly) const noexcept {
    // TVM_GETITEMRECT takes the item in the rectangle's first bytes.
    *reinterpret_cast<HTREEITEM*>(&rect) = item;
    // Fails for an item that is not visible, such as one below a collapsed parent. Use rect only
    // after true, since the item handle has overwritten its first bytes.
    return Send(TVM_GETITEMRECT, textOnly ? TRUE : FALSE, reinterpret_cast<LPARAM>(&rect)) != 0;
}

// Draws three 16-pixel cells side by side and splits them into images 0, 1 and 2. Every failure
// returns before the tree is touched, so it keeps the images it had.
bool CTreeCtrl::SetCheckBoxImages() {
    constexpr int kSize = 16;
    Tavrix::unique_himagelist list(::ImageList_Create(kSize, kSize, ILC_COLOR32 | ILC_MASK, 3, 0));
    if (!list) {
        return false;
    }
    HDC screen = ::GetDC(nullptr);
    Tavrix::unique_hdc dc(::CreateCompatibleDC(screen));
    // Made from the screen DC because a fresh memory DC holds a monochrome bitmap, and a strip
    // compatible with that would lose its colours.
    Tavrix::unique_hbitmap strip(::CreateCompatibleBitmap(screen, kSize * 3, kSize));
    ::ReleaseDC(nullptr, screen);
    if (!dc || !strip) {
        return false;
    }
    {
        // The inner block ends the selection before ImageList_AddMasked gets the strip, since a
        // bitmap must not be selected into a DC at that point.
        Tavrix::select_object_guard select(dc.get(), strip.get());
        // The mask colour fills the strip; index 0 stays empty.
        const RECT all{0, 0, kSize * 3, kSize};
        Tavrix::unique_hbrush magenta(::CreateSolidBrush(RGB(255, 0, 255)));
        ::FillRect(dc.get(), &all, magenta.get());
        const UINT states[] = {DFCS_BUTTONCHECK | DFCS_FLAT,
                               DFCS_BUTTONCHECK | DFCS_FLAT | DFCS_CHECKED};
        for (int i = 0; i < 2; ++i) {
            // Cell i + 1 with a small margin: i = 0 gives x from 18 to 31, i = 1 from 34 to 47.
            RECT box{kSize * (i + 1) + 2, 2, kSize * (i + 2) - 1, kSize - 1};
            ::DrawFrameControl(dc.get(), &box, DFC_BUTTON, states[i]);
        }
    }
    if (::ImageList_AddMasked(list.get(), strip.get(), RGB(255, 0, 255)) < 0) {
        return false;
    }
    // The tree must switch to the new list first; the assignment below releases the list of an
    // earlier call, which the tree would otherwise still be using.
    SetImageList(list.get(), TVSIL_STATE);
    checkBoxes_ = std::move(list);
    return true;
}
