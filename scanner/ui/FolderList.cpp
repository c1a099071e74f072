/*
 * Walks the tree from its top-level entries down through bold entries only, and ends each branch
 * at the first checked entry it meets.
 */
#include "FolderList.h"

#include "FolderTreeCtrl.h"

void CFolderList::CollectChecked(HTREEITEM item) {
    if (tree_.IsChecked(item)) {
        std::wstring path = tree_.GetItemPath(item);
        if (seen_.insert(path).second) {
            paths_.push_back(std::move(path));
        }
        // The path stands for everything below it, so going deeper would list its contents a
        // second time.
        return;
    }
    for (HTREEITEM child = tree_.GetChildItem(item); child != nullptr;
         child = tree_.GetNextSiblingItem(child)) {
        if (tree_.IsBold(child)) {
            CollectChecked(child);
        }
    }
}

void CFolderList::CollectAll() {
    for (HTREEITEM item = tree_.GetRootItem(); item != nullptr;
         item = tree_.GetNextSiblingItem(item)) {
        CollectChecked(item);
    }
}
