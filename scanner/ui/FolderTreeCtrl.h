// The tree of the scan target selection window: the computer's drives, whose folders
// and files are loaded below an entry each time the user clicks it, every entry with a
// check box. Checking an entry checks everything loaded below it; an ancestor is
// checked when all its loaded children are, and shown bold when something below it
// is checked. The marks live in the control (state images 1 and 2, TVIS_BOLD).
//
//   CFolderTreeCtrl tree;
//   tree.Attach(dialog, IDC_SELECT_TREE);
//   tree.Initialize();   // image list, subclassing, the drives
#pragma once

#include "Controls.h"
#include "WindowHandles.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class CFolderTreeCtrl : public CTreeCtrl {
public:
    // Icon indexes of the image list.
    enum Icon : int {
        kFolderSelected = 0,
        kFolder = 1,
        kDriveOptical = 2,
        kDriveRemovable = 3,
        kDriveFloppy = 4,
        kDriveFixed = 5,
        kFile = 6,
    };

    CFolderTreeCtrl();
    ~CFolderTreeCtrl() override;

    // Makes the image list, takes over the left mouse button, adds the drives.
    bool Initialize();

    // The entry's path: X:\ for a drive, ...\Name\ for a folder, ...\name for a file.
    std::wstring GetItemPath(HTREEITEM item) const;
    bool IsChecked(HTREEITEM item) const noexcept { return GetStateImage(item) != 1; }

    // Loads the folders and then the files of the entry below it (once each).
    void PopulateChildren(HTREEITEM item);
    // What a left click does: select, load the children, and then toggle the check box
    // when it was hit or else expand or collapse.
    void Click(POINT point);
    // The checked entries as paths: each checked subtree once, by its topmost entry.
    std::vector<std::wstring> CheckedPaths();

    // Whether a folder holds any entry; false for a file.
    static bool HasEntries(const std::wstring& path);

protected:
    LRESULT WindowProc(UINT message, WPARAM wparam, LPARAM lparam) override;

private:
    struct Known;
    void AddDrives();
    // Adds name below parent unless a child of that text exists; path is its path on
    // disk (for a drive, its letter and colon), attributes what the listing reported.
    HTREEITEM AddItem(const std::wstring& name, HTREEITEM parent, const std::wstring& path,
                      DWORD attributes, Known& known);
    Known& KnownChildren(HTREEITEM parent);
    void ToggleCheck(HTREEITEM item);
    void ToggleSelected();
    void Mark(HTREEITEM item, bool checked);
    void MarkSubtree(HTREEITEM item, bool checked);
    void MarkSubtreeAtOnce(HTREEITEM item, bool checked);
    void UpdateAncestors(HTREEITEM item);

    Tavrix::unique_himagelist images_;
    std::unordered_map<HTREEITEM, std::unique_ptr<Known>> known_;
};
