// Drives a folder tree the way a user does: left clicks on an entry's text or on its
// check box, found by hit testing the real control; reads its marks back.
#pragma once

#include <windows.h>

#include <commctrl.h>

#include <string>
#include <vector>

class TreeDriver {
public:
    explicit TreeDriver(HWND tree) noexcept : tree_(tree) {}

    // The top-level entry whose text begins with prefix (such as L"D:").
    HTREEITEM Drive(const std::wstring& prefix) const;
    // The child of parent whose text is name, or null.
    HTREEITEM Child(HTREEITEM parent, const std::wstring& name) const;
    std::vector<std::wstring> ChildTexts(HTREEITEM parent) const;
    std::vector<std::wstring> RootTexts() const;
    // The entry of a path such as D:\a\b.txt, clicking (opening) every entry on the way
    // that is not expanded yet; the last one is not clicked. Null when one is missing.
    HTREEITEM Open(const std::wstring& path);

    void ClickText(HTREEITEM item);
    void ClickCheckBox(HTREEITEM item);

    std::wstring Text(HTREEITEM item) const;
    bool Checked(HTREEITEM item) const;
    bool Bold(HTREEITEM item) const;
    bool Expanded(HTREEITEM item) const;
    // The children count announced for an entry (1: an expand button before loading).
    int AnnouncedChildren(HTREEITEM item) const;
    int Image(HTREEITEM item) const;
    int SelectedImage(HTREEITEM item) const;

private:
    POINT TextPoint(HTREEITEM item) const;
    POINT CheckBoxPoint(HTREEITEM item) const;
    void ClickAt(POINT point) const;

    HWND tree_;
};
