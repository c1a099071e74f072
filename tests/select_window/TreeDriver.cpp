#include "TreeDriver.h"

#include <gtest/gtest.h>

#include <cstring>

HTREEITEM TreeDriver::Drive(const std::wstring& prefix) const {
    for (HTREEITEM item = TreeView_GetRoot(tree_); item != nullptr;
         item = TreeView_GetNextSibling(tree_, item)) {
        if (Text(item).compare(0, prefix.size(), prefix) == 0) {
            return item;
        }
    }
    return nullptr;
}

HTREEITEM TreeDriver::Child(HTREEITEM parent, const std::wstring& name) const {
    for (HTREEITEM item = TreeView_GetChild(tree_, parent); item != nullptr;
         item = TreeView_GetNextSibling(tree_, item)) {
        if (Text(item) == name) {
            return item;
        }
    }
    return nullptr;
}

std::vector<std::wstring> TreeDriver::ChildTexts(HTREEITEM parent) const {
    std::vector<std::wstring> texts;
    for (HTREEITEM item = TreeView_GetChild(tree_, parent); item != nullptr;
         item = TreeView_GetNextSibling(tree_, item)) {
        texts.push_back(Text(item));
    }
    return texts;
}

std::vector<std::wstring> TreeDriver::RootTexts() const {
    std::vector<std::wstring> texts;
    for (HTREEITEM item = TreeView_GetRoot(tree_); item != nullptr;
         item = TreeView_GetNextSibling(tree_, item)) {
        texts.push_back(Text(item));
    }
    return texts;
}

HTREEITEM TreeDriver::Open(const std::wstring& path) {
    HTREEITEM item = Drive(path.substr(0, 2));
    std::size_t start = 3;
    while (item != nullptr && start < path.size()) {
        if (!Expanded(item)) {
            ClickText(item);
        }
        const std::size_t end = path.find(L'\\', start);
        const std::wstring name =
            path.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        item = Child(item, name);
        start = end == std::wstring::npos ? path.size() : end + 1;
    }
    return item;
}

std::wstring TreeDriver::Text(HTREEITEM item) const {
    wchar_t buffer[1024] = {};
    TVITEMW data{};
    data.mask = TVIF_TEXT;
    data.hItem = item;
    data.pszText = buffer;
    data.cchTextMax = static_cast<int>(std::size(buffer));
    TreeView_GetItem(tree_, &data);
    return buffer;
}

bool TreeDriver::Checked(HTREEITEM item) const {
    return ((TreeView_GetItemState(tree_, item, TVIS_STATEIMAGEMASK) >> 12) & 0xF) == 2;
}

bool TreeDriver::Bold(HTREEITEM item) const {
    return (TreeView_GetItemState(tree_, item, TVIS_BOLD) & TVIS_BOLD) != 0;
}

bool TreeDriver::Expanded(HTREEITEM item) const {
    return (TreeView_GetItemState(tree_, item, TVIS_EXPANDED) & TVIS_EXPANDED) != 0;
}

int TreeDriver::AnnouncedChildren(HTREEITEM item) const {
    TVITEMW data{};
    data.mask = TVIF_CHILDREN;
    data.hItem = item;
    TreeView_GetItem(tree_, &data);
    return data.cChildren;
}

int TreeDriver::Image(HTREEITEM item) const {
    TVITEMW data{};
    data.mask = TVIF_IMAGE;
    data.hItem = item;
    TreeView_GetItem(tree_, &data);
    return data.iImage;
}

int TreeDriver::SelectedImage(HTREEITEM item) const {
    TVITEMW data{};
    data.mask = TVIF_SELECTEDIMAGE;
    data.hItem = item;
    TreeView_GetItem(tree_, &data);
    return data.iSelectedImage;
}

POINT TreeDriver::TextPoint(HTREEITEM item) const {
    TreeView_EnsureVisible(tree_, item);
    // TVM_GETITEMRECT takes the item in the rectangle's first bytes.
    RECT rect{};
    std::memcpy(&rect, &item, sizeof item);
    ::SendMessageW(tree_, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&rect));
    return POINT{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
}

POINT TreeDriver::CheckBoxPoint(HTREEITEM item) const {
    const POINT text = TextPoint(item);
    for (POINT point{0, text.y}; point.x < text.x; ++point.x) {
        TVHITTESTINFO hit{};
        hit.pt = point;
        if (TreeView_HitTest(tree_, &hit) == item && (hit.flags & TVHT_ONITEMSTATEICON) != 0) {
            return POINT{point.x + 3, point.y};
        }
    }
    ADD_FAILURE() << "no check box found";
    return text;
}

void TreeDriver::ClickAt(POINT point) const {
    const LPARAM where = MAKELPARAM(point.x, point.y);
    ::SendMessageW(tree_, WM_LBUTTONDOWN, MK_LBUTTON, where);
    ::SendMessageW(tree_, WM_LBUTTONUP, 0, where);
}

void TreeDriver::ClickText(HTREEITEM item) {
    ClickAt(TextPoint(item));
}

void TreeDriver::ClickCheckBox(HTREEITEM item) {
    ClickAt(CheckBoxPoint(item));
}
