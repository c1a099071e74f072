// Expanding a folder of 10,000 files in the target selection tree, against a bare
// listing of the folder plus inserting the same names into a bare tree view and
// expanding it, in one run. The folder is D:\tree-bench\big (made once). --smoke: 50
// files in D:\tree-bench-smoke\big, one round, only to show that it works.
#include "WindowBench.h"

#include "FolderTreeCtrl.h"
#include "Handles.h"
#include "TavrixSelectFolderDlg.h"

#include <commctrl.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// Variables, not constants, because a smoke run reassigns all four in main. kTop and kFolder are
// built from kTopName when they are initialized and do not follow it later, so whoever changes the
// name must rebuild both, kTop first.
int kFiles = 10000;
std::wstring kTopName = L"tree-bench";
std::wstring kTop = L"D:\\" + kTopName;
std::wstring kFolder = kTop + L"\\big";

// Testing the directory attribute also drops the "." and ".." entries without comparing names. A
// folder that cannot be listed counts as 0, the same as an empty one.
int CountFiles(const std::wstring& folder) {
    WIN32_FIND_DATAW data;
    Tavrix::unique_hfind find(::FindFirstFileW((folder + L"\\*").c_str(), &data));
    int count = 0;
    if (find) {
        // FindFirstFileW has already delivered the first entry, so it is counted before
        // FindNextFileW is asked for another.
        do {
            count += (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
        } while (::FindNextFileW(find.get(), &data));
    }
    return count;
}

// The parent comes first, since CreateDirectoryW makes only the last part of a path. Results are
// ignored here: an existing folder is the usual case, and main counts the files afterwards to see
// whether the folder is usable.
void MakeFolder() {
    ::CreateDirectoryW(kTop.c_str(), nullptr);
    ::CreateDirectoryW(kFolder.c_str(), nullptr);
    // A folder with the right count is reused, which keeps later runs from writing 10,000 files.
    // With 9,000 present, all names from 0 are written again, and CREATE_ALWAYS replaces those
    // already there. Surplus files are not removed, so main then stops with its message.
    if (CountFiles(kFolder) == kFiles) {
        return;
    }
    for (int i = 0; i < kFiles; ++i) {
        const std::wstring path = kFolder + L"\\document-" + std::to_wstring(i) + L".dat";
        // The files stay empty, as only their names are listed. The handle closes at the end of
        // each round of the loop, so there is never more than one open.
        Tavrix::unique_hfile file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr,
                                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    }
}

// Searches direct children only and compares the whole text, case included. Gives null when
// nothing matches, so the parent's children must be in the tree before the call.
HTREEITEM ChildNamed(const CTreeCtrl& tree, HTREEITEM parent, const std::wstring& name) {
    for (HTREEITEM item = tree.GetChildItem(parent); item != nullptr;
         item = tree.GetNextSiblingItem(item)) {
        if (tree.GetItemText(item) == name) {
            return item;
        }
    }
    return nullptr;
}

// Compares only the first two characters of each root item, so whatever text follows the drive
// letter does not matter. Null when no root starts with "D:".
HTREEITEM DriveD(const CTreeCtrl& tree) {
    for (HTREEITEM item = tree.GetRootItem(); item != nullptr;
         item = tree.GetNextSiblingItem(item)) {
        if (tree.GetItemText(item).compare(0, 2, L"D:") == 0) {
            return item;
        }
    }
    return nullptr;
}

// The bare work: list the folder, insert every name below root, expand it.
void ListAndInsert(HWND tree, HTREEITEM root) {
    {
        // The guard lives in an inner block so that it is gone before UpdateWindow. The painting
        // then happens once, after all inserts, and still inside the timed call.
        auto redraw = Tavrix::suspend_redraw(tree);
        WIN32_FIND_DATAW data;
        Tavrix::unique_hfind find(::FindFirstFileW((kFolder + L"\\*").c_str(), &data));
        if (find) {
            do {
                // Skips exactly "." and "..", while a name such as ".git" or "..a" is kept. The
                // continue jumps to the loop's condition, so FindNextFileW still advances.
                if (data.cFileName[0] == L'.' &&
                    (data.cFileName[1] == L'\0' ||
                     (data.cFileName[1] == L'.' && data.cFileName[2] == L'\0'))) {
                    continue;
                }
                TVINSERTSTRUCTW insert{};
                insert.hParent = root;
                // Appending keeps the order of the listing and asks the control for no sorting.
                insert.hInsertAfter = TVI_LAST;
                insert.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM;
                insert.item.pszText = data.cFileName;
                // Both indexes are equal so that the item keeps its image when selected.
                insert.item.iImage = insert.item.iSelectedImage = 6;
                TreeView_InsertItem(tree, &insert);
            } while (::FindNextFileW(find.get(), &data));
        }
        // Expansion follows the inserts because an item without children has nothing to expand.
        TreeView_Expand(tree, root, TVE_EXPAND);
    }
    ::UpdateWindow(tree);
}

} // namespace

int main(int argc, char** argv) {
    try {
        // Has to come before anything that reads kFiles, the paths or kRounds: the figure names,
        // the folder and the number of rounds all depend on it.
        if (WindowBench::SmokeRun(argc, argv)) {
            kFiles = 50;
            kTopName = L"tree-bench-smoke";
            kTop = L"D:\\" + kTopName;
            kFolder = kTop + L"\\big";
        }
        const std::string count = std::to_string(kFiles);
        WindowBench::InitControls();
        MakeFolder();
        if (CountFiles(kFolder) != kFiles) {
            std::fprintf(stderr, "tree_expand_bench: %ls does not hold %d files\n", kFolder.c_str(),
                         kFiles);
            return 1;
        }
        const DWORD treeStyle = TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT |
                                TVS_SHOWSELALWAYS | TVS_CHECKBOXES | TVS_DISABLEDRAGDROP;

        // The lambdas below share these by reference: the prepare steps fill them and the timed
        // steps use them. They are declared outside SideBySide because the dialog and the item of
        // the last round are needed again for the check and the ticking.
        std::unique_ptr<TavrixSelectFolderDlg> window;
        HTREEITEM big = nullptr;
        std::unique_ptr<WindowBench::BareHost> bare;
        HTREEITEM bareRoot = nullptr;
        RECT treeRect{};
        // Destroys the window before its object and does nothing about a window in the first
        // round, when there is none yet. Pumping afterwards clears left-over messages so they do
        // not run inside a later measurement.
        const auto closeWindow = [&] {
            if (window && window->GetSafeHwnd() != nullptr) {
                window->DestroyWindow();
            }
            window.reset();
            WindowBench::Pump();
        };

        const auto [expand, bareExpand] = WindowBench::SideBySide(
            [&] {
                // Each round gets a new dialog, because a folder loaded in the round before would
                // leave nothing to measure.
                closeWindow();
                window = std::make_unique<TavrixSelectFolderDlg>();
                window->Create();
                ::ShowWindow(window->GetSafeHwnd(), SW_SHOW);
                CFolderTreeCtrl& tree = window->Tree;
                ::GetClientRect(tree.GetSafeHwnd(), &treeRect);
                const HTREEITEM drive = DriveD(tree);
                // Each level is populated before ChildNamed searches it. The last folder is only
                // looked up here, not populated, so that its loading falls into the timed step.
                tree.PopulateChildren(drive);
                const HTREEITEM top = ChildNamed(tree, drive, kTopName);
                tree.PopulateChildren(top);
                tree.Expand(drive, TVE_EXPAND);
                tree.Expand(top, TVE_EXPAND);
                big = ChildNamed(tree, top, L"big");
                WindowBench::Pump();
            },
            [&] {
                window->Tree.PopulateChildren(big);
                window->Tree.Expand(big, TVE_EXPAND);
                ::UpdateWindow(window->Tree.GetSafeHwnd());
            },
            [&] {
                bare.reset();
                // treeRect was measured in the first prepare step, which runs earlier in the same
                // round. BareHost adds a one-pixel border on each side, so a client width of 300
                // needs a control of 302.
                bare = std::make_unique<WindowBench::BareHost>(
                    WC_TREEVIEWW, treeStyle, treeRect.right + 2, treeRect.bottom + 2);
                TVINSERTSTRUCTW insert{};
                insert.hParent = TVI_ROOT;
                insert.hInsertAfter = TVI_LAST;
                insert.item.mask = TVIF_TEXT;
                // The structure wants a non-const pointer, but inserting an item only reads the
                // text.
                insert.item.pszText = const_cast<wchar_t*>(L"big");
                bareRoot = TreeView_InsertItem(bare->Control(), &insert);
                WindowBench::Pump();
            },
            [&] { ListAndInsert(bare->Control(), bareRoot); });

        // Counts what the last round's dialog really holds, since a time for a partly loaded
        // folder would mean nothing.
        int loaded = 0;
        for (HTREEITEM item = window->Tree.GetChildItem(big); item != nullptr;
             item = window->Tree.GetNextSiblingItem(item)) {
            ++loaded;
        }
        // Ticking the loaded folder (the space bar on it): its 10,000 entries are
        // checked and its ancestors updated.
        window->Tree.SelectItem(big);
        const HWND treeWindow = window->Tree.GetSafeHwnd();
        // SendMessageW returns only when the tree has handled the key, so the time covers the
        // handling, and UpdateWindow adds the painting that is due.
        const double check = WindowBench::Milliseconds([&] {
            ::SendMessageW(treeWindow, WM_KEYDOWN, VK_SPACE, 0);
            ::UpdateWindow(treeWindow);
        });
        // Must be read before closeWindow destroys the tree. The first child stands for the rest.
        const bool checked = window->Tree.IsChecked(window->Tree.GetChildItem(big));
        closeWindow();
        bare.reset();
        // No figure is printed before this point, so a failed run leaves no numbers that could be
        // taken for results.
        if (loaded != kFiles || !checked) {
            std::fprintf(stderr, "tree_expand_bench: the tree loaded %d entries (%s)\n", loaded,
                         checked ? "checked" : "not checked");
            return 1;
        }
        WindowBench::Print("tree-expand-" + count + "-files", expand, "ms");
        WindowBench::Print("tree-check-" + count + "-files", check, "ms");
        WindowBench::Print("bare-list-and-insert-" + count + "-files", bareExpand, "ms");
        // Above 1 the dialog's tree is slower than the bare work: 300 ms against 200 ms prints
        // 1.50.
        WindowBench::Print("tree-expand-ratio", expand / bareExpand, "x");
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tree_expand_bench: %s\n", error.what());
        return 1;
    }
}
