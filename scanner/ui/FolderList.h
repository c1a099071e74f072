// Collects the checked entries of a folder tree as paths: each checked subtree once,
// by its topmost checked entry, without duplicates, in the order they were found.
#pragma once

#include <windows.h>

#include <commctrl.h>

#include <string>
#include <unordered_set>
#include <vector>

class CFolderTreeCtrl;

class CFolderList {
public:
    explicit CFolderList(const CFolderTreeCtrl& tree) noexcept : tree_(tree) {}

    // Visits the entry: a checked one adds its path; an unchecked one passes on to its
    // bold children (those with something checked below them).
    void CollectChecked(HTREEITEM item);
    // Every top-level entry in order.
    void CollectAll();
    const std::vector<std::wstring>& Paths() const noexcept { return paths_; }

private:
    const CFolderTreeCtrl& tree_;
    std::vector<std::wstring> paths_;
    std::unordered_set<std::wstring> seen_;
};
