/*
 * Fills a tree control with drives at the start and with one more folder level per click, and
 * keeps its check marks consistent. A click or the space bar arrives in WindowProc, which loads
 * the children of the entry before it toggles the mark or the expansion, so that new children take
 * part in what follows. A toggle marks the loaded subtree downward and then recomputes the
 * ancestors upward. Paths are not stored but rebuilt from the entries' texts and item data, so
 * both must keep the form AddItem gives them. known_ remembers which texts each parent already
 * has.
 */
#include "FolderTreeCtrl.h"

#include "BootEnvironment.h"
#include "Dialog.h"
#include "ExtendedPath.h"
#include "FolderList.h"
#include "Handles.h"
#include "resource.h"

#include <vector>

namespace {

// What an entry is, kept in its item data.
enum Kind : LPARAM { kDrive = 0, kFolderEntry = 1, kFileEntry = 2 };

// Icon resources in the order of their indexes in the image list.
constexpr UINT kIcons[] = {IDI_FOLDER_CLOSED,   IDI_FOLDER_OPEN,  IDI_DRIVE_CDROM,
                           IDI_DRIVE_REMOVABLE, IDI_DRIVE_FLOPPY, IDI_DRIVE_FIXED,
                           IDI_DOCUMENT_ARROW};

// Each character is read only after the one before it proved to be a dot, so the test never passes
// the terminator. A name such as ".git" fails at its second character and "..." at its third.
bool IsDotName(const wchar_t* name) noexcept {
    return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

// Keeps the system from asking the user to insert a disk while drives are read.
class QuietDriveErrors {
public:
    // The error mode belongs to the calling thread, so the object has to be destroyed on the
    // thread that made it, as a local variable is.
    QuietDriveErrors() noexcept {
        ::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous_);
    }
    QuietDriveErrors(const QuietDriveErrors&) = delete;
    QuietDriveErrors& operator=(const QuietDriveErrors&) = delete;
    ~QuietDriveErrors() { ::SetThreadErrorMode(previous_, nullptr); }

private:
    DWORD previous_ = 0;
};

// Lists a folder (path ends with a backslash); calls found(find data) for every entry
// but "." and "..". False when the listing could not start.
template <typename Found>
bool ListFolder(const std::wstring& folder, Found found) {
    WIN32_FIND_DATAW data;
    Tavrix::unique_hfind find(::FindFirstFileExW(Tavrix::ExtendedPath(folder + L"*").c_str(),
                                                 FindExInfoBasic, &data, FindExSearchNameMatch,
                                                 nullptr, FIND_FIRST_EX_LARGE_FETCH));
    if (!find) {
        return false;
    }
    // Opening the search already filled data with the first entry, so an entry is handled before
    // the next one is asked for.
    do {
        if (!IsDotName(data.cFileName) && !found(data)) {
            break;
        }
    } while (::FindNextFileW(find.get(), &data));
    return true;
}

// Whether a folder's listing holds anything but "." and "..".
bool FolderHasEntries(const std::wstring& path) {
    const std::wstring folder = !path.empty() && path.back() == L'\\' ? path : path + L'\\';
    bool any = false;
    // Returning false ends the listing at the first real entry, so a huge folder costs no more
    // than a small one. A folder that cannot be listed leaves any at false and counts as empty.
    ListFolder(folder, [&any](const WIN32_FIND_DATAW&) {
        any = true;
        return false;
    });
    return any;
}

// Removable media in A get the floppy icon, and those under other letters the removable one. Types
// without a case of their own, such as network drives, fall to the fixed drive icon.
int DriveIcon(wchar_t letter) noexcept {
    const wchar_t root[] = {letter, L':', L'\\', L'\0'};
    switch (::GetDriveTypeW(root)) {
    case DRIVE_CDROM:
        return CFolderTreeCtrl::kDriveOptical;
    case DRIVE_REMOVABLE:
        return letter == L'A' ? CFolderTreeCtrl::kDriveFloppy : CFolderTreeCtrl::kDriveRemovable;
    default:
        return CFolderTreeCtrl::kDriveFixed;
    }
}

} // namespace

// The children of one parent by their texts. Kept beside the control: the control
// finds an item it is asked about by searching all of them, so asking it about every
// child while adding many would take quadratic time.
struct CFolderTreeCtrl::Known {
    std::unordered_map<std::wstring, HTREEITEM> children;
};

CFolderTreeCtrl::CFolderTreeCtrl() = default;
CFolderTreeCtrl::~CFolderTreeCtrl() = default;

bool CFolderTreeCtrl::Initialize() {
    const int cx = 16;
    const int cy = 16;
    images_.reset(::ImageList_Create(cx, cy, ILC_COLOR8 | ILC_MASK, 7, 0));
    if (!images_) {
        return false;
    }
    for (const UINT id : kIcons) {
        // The image list keeps its own copy of the picture, so the icon handle may be released at
        // the end of each round.
        Tavrix::unique_hicon icon(static_cast<HICON>(::LoadImageW(
            CDialog::ResourceInstance(), MAKEINTRESOURCEW(id), IMAGE_ICON, cx, cy, 0)));
        ::ImageList_AddIcon(images_.get(), icon.get());
    }
    SetImageList(images_.get(), TVSIL_NORMAL);
    Subclass();
    AddDrives();
    return true;
}

void CFolderTreeCtrl::AddDrives() {
    const QuietDriveErrors quiet;
    const DWORD drives = ::GetLogicalDrives();
    const bool boot = IsBootEnvironment();
    Known& known = KnownChildren(TVI_ROOT);
    for (int bit = 0; bit < 26; ++bit) {
        if ((drives & (1u << bit)) == 0) {
            continue;
        }
        // Bit 0 stands for A, so bit 3 gives D.
        const auto letter = static_cast<wchar_t>(L'A' + bit);
        if (boot && (letter == L'C' || letter == L'Z')) {
            continue;
        }
        const wchar_t root[] = {letter, L':', L'\\', L'\0'};
        std::vector<wchar_t> label(1000, L'\0');
        // Drive D with the label Data becomes "D: [Data]"; without a readable label it stays "D:".
        // GetItemPath and the calls below cut the text to its first two characters, so the letter
        // and colon must stay in front.
        std::wstring text{letter, L':'};
        if (::GetVolumeInformationW(root, label.data(), static_cast<DWORD>(label.size()), nullptr,
                                    nullptr, nullptr, nullptr, 0) &&
            label[0] != L'\0') {
            text += L" [";
            text += label.data();
            text += L']';
        }
        AddItem(text, TVI_ROOT, text.substr(0, 2), ::GetFileAttributesW(text.substr(0, 2).c_str()),
                known);
    }
}

HTREEITEM CFolderTreeCtrl::AddItem(const std::wstring& name, HTREEITEM parent,
                                   const std::wstring& path, DWORD attributes, Known& known) {
    // Returns before anything is read from disk or inserted, which makes loading the same parent
    // again cheap and free of duplicates.
    if (const auto present = known.children.find(name); present != known.children.end()) {
        return present->second;
    }
    const bool topLevel = parent == TVI_ROOT;
    const bool folder =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;

    InsertArgs args;
    args.text = name;
    args.parent = parent;
    // The children are loaded only on a click, so the entry has to be told now whether there is
    // something to expand.
    args.hasChildren = folder && FolderHasEntries(path);
    // Drives are tested first because a ready drive also reports the directory attribute and would
    // otherwise become a plain folder entry.
    if (topLevel) {
        args.image = args.selectedImage = DriveIcon(name[0]);
        args.data = kDrive;
    } else if (folder) {
        args.image = kFolder;
        args.selectedImage = kFolderSelected;
        args.data = kFolderEntry;
    } else {
        args.image = args.selectedImage = kFile;
        args.data = kFileEntry;
    }
    const HTREEITEM item = InsertItem(args);
    // A failed insertion is not remembered, so the next load of the parent tries this name again.
    if (item != nullptr) {
        known.children.emplace(name, item);
    }
    return item;
}

bool CFolderTreeCtrl::HasEntries(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(Tavrix::ExtendedPath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           FolderHasEntries(path);
}

std::wstring CFolderTreeCtrl::GetItemPath(HTREEITEM item) const {
    std::vector<HTREEITEM> chain;
    for (HTREEITEM step = item; step != nullptr; step = GetParentItem(step)) {
        chain.push_back(step);
    }
    std::wstring path;
    for (auto step = chain.rbegin(); step != chain.rend(); ++step) {
        const std::wstring text = GetItemText(*step);
        const LPARAM kind = GetItemData(*step);
        if (kind == kDrive) {
            path = text.substr(0, 2) + L'\\';
        } else {
            path += text;
            if (kind == kFolderEntry) {
                path += L'\\';
            }
        }
    }
    return path;
}

void CFolderTreeCtrl::PopulateChildren(HTREEITEM item) {
    if (item == nullptr || GetItemData(item) == kFileEntry) {
        return;
    }
    std::wstring folder = GetItemPath(item);
    if (folder.empty() || folder.back() != L'\\') {
        folder += L'\\';
    }
    struct Found {
        std::wstring name;
        DWORD attributes;
    };
    // The listing mixes folders and files, so they are gathered separately and added in two
    // passes, which puts the folders first among the entries of one load.
    std::vector<Found> folders;
    std::vector<Found> files;
    const QuietDriveErrors quiet;
    const bool listed = ListFolder(folder, [&](const WIN32_FIND_DATAW& data) {
        auto& kind = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? folders : files;
        kind.push_back({data.cFileName, data.dwFileAttributes});
        return true;
    });
    if (!listed || (folders.empty() && files.empty())) {
        return;
    }
    // Fetched once for the whole load; AddItem looks up and records each name in it without asking
    // the control.
    Known& known = KnownChildren(item);
    {
        auto redraw = Tavrix::suspend_redraw(GetSafeHwnd());
        for (const auto* kind : {&folders, &files}) {
            for (const Found& entry : *kind) {
                AddItem(entry.name, item, folder + entry.name, entry.attributes, known);
            }
        }
    }
    // New children of a checked entry are checked with it.
    if (IsChecked(item)) {
        MarkSubtreeAtOnce(item, true);
    }
}

CFolderTreeCtrl::Known& CFolderTreeCtrl::KnownChildren(HTREEITEM parent) {
    // The map holds pointers, so the returned reference stays valid even when a later parent makes
    // the map grow and rehash.
    auto& known = known_[parent];
    if (!known) {
        known = std::make_unique<Known>();
    }
    return *known;
}

// Sets check state and bold together, and the mask names both, so unchecking also clears bold. A
// checked entry has to be bold because CFolderList goes down only into bold children.
void CFolderTreeCtrl::Mark(HTREEITEM item, bool checked) {
    SetItemState(item, INDEXTOSTATEIMAGEMASK(checked ? 2 : 1) | (checked ? TVIS_BOLD : 0),
                 TVIS_STATEIMAGEMASK | TVIS_BOLD);
}

// Reaches loaded entries only; PopulateChildren extends the mark to children that are loaded below
// a checked entry later.
void CFolderTreeCtrl::MarkSubtree(HTREEITEM item, bool checked) {
    Mark(item, checked);
    for (HTREEITEM child = GetChildItem(item); child != nullptr;
         child = GetNextSiblingItem(child)) {
        MarkSubtree(child, checked);
    }
}

// Must run after the item's own subtree is marked, since it reads the children's states. It works
// from the nearest parent up, so each level sees the result of the one below. With one of two
// children checked, the parent is unchecked but bold; once the second is checked too, the parent
// is checked as well.
void CFolderTreeCtrl::UpdateAncestors(HTREEITEM item) {
    for (HTREEITEM parent = GetParentItem(item); parent != nullptr;
         parent = GetParentItem(parent)) {
        bool all = true;
        for (HTREEITEM child = GetChildItem(parent); child != nullptr && all;
             child = GetNextSiblingItem(child)) {
            all = IsChecked(child);
        }
        SetStateImage(parent, all ? 2 : 1);
    }
    // Bold needs one bold child, not all of them, so a single checked file turns every ancestor up
    // to the drive bold.
    for (HTREEITEM parent = GetParentItem(item); parent != nullptr;
         parent = GetParentItem(parent)) {
        bool any = false;
        for (HTREEITEM child = GetChildItem(parent); child != nullptr && !any;
             child = GetNextSiblingItem(child)) {
            any = IsBold(child);
        }
        SetBold(parent, any);
    }
}

void CFolderTreeCtrl::MarkSubtreeAtOnce(HTREEITEM item, bool checked) {
    // A change to an entry that is shown costs the control work over all shown entries,
    // so an expanded entry is folded while its subtree is marked, and unfolded again
    // with the same entry at the top of the view.
    const bool expanded = IsExpanded(item) && GetChildItem(item) != nullptr;
    const auto firstVisible = [this] {
        return reinterpret_cast<HTREEITEM>(Send(TVM_GETNEXTITEM, TVGN_FIRSTVISIBLE, 0));
    };
    // Read before the folding below, which can scroll the view and so change the first visible
    // entry.
    const HTREEITEM top = firstVisible();
    auto redraw = Tavrix::suspend_redraw(GetSafeHwnd());
    if (expanded) {
        Expand(item, TVE_COLLAPSE);
    }
    MarkSubtree(item, checked);
    if (expanded) {
        Expand(item, TVE_EXPAND);
        if (top != nullptr && firstVisible() != top) {
            Send(TVM_SELECTITEM, TVGN_FIRSTVISIBLE, reinterpret_cast<LPARAM>(top));
        }
    }
}

// The new state is the opposite of the entry's own state, so a partly checked folder, which counts
// as unchecked, becomes fully checked on the first toggle.
void CFolderTreeCtrl::ToggleCheck(HTREEITEM item) {
    MarkSubtreeAtOnce(item, !IsChecked(item));
    UpdateAncestors(item);
}

void CFolderTreeCtrl::Click(POINT point) {
    UINT flags = 0;
    const HTREEITEM item = HitTest(point, &flags);
    if (item == nullptr) {
        return;
    }
    // The control's own button handling is bypassed, so selection and focus have to be set here.
    SelectItem(item);
    ::SetFocus(GetSafeHwnd());
    PopulateChildren(item);
    // Tested before the other flags because TVHT_ONITEM includes the state icon bit; in the other
    // order a click on the check box would expand the entry.
    if ((flags & TVHT_ONITEMSTATEICON) != 0) {
        ToggleCheck(item);
    } else if ((flags & (TVHT_ONITEM | TVHT_ONITEMBUTTON)) != 0) {
        Expand(item, TVE_TOGGLE);
    }
}

std::vector<std::wstring> CFolderTreeCtrl::CheckedPaths() {
    CFolderList list(*this);
    list.CollectAll();
    return list.Paths();
}

void CFolderTreeCtrl::ToggleSelected() {
    const HTREEITEM item = GetSelectedItem();
    if (item == nullptr) {
        return;
    }
    PopulateChildren(item);
    ToggleCheck(item);
}

LRESULT CFolderTreeCtrl::WindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        // A double click is two clicks here; the control's own handling would change a
        // check box without its subtree and ancestors.
        try {
            // The casts to short keep the sign of coordinates, which can be negative. Exceptions
            // end here because they must not pass through the system's window procedure call.
            Click(POINT{static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))});
        } catch (...) {
        }
        return 0;
    case WM_KEYDOWN:
        // The space bar ticks the selected entry as a click on its check box does; the
        // control's own toggle would leave its subtree and ancestors as they were.
        if (wparam == VK_SPACE) {
            try {
                ToggleSelected();
            } catch (...) {
            }
            return 0;
        }
        return DefaultProc(message, wparam, lparam);
    case WM_CHAR:
        // The space key also produces a character message, which the control would take as typed
        // text for its search by name.
        return wparam == L' ' ? 0 : DefaultProc(message, wparam, lparam);
    default:
        return DefaultProc(message, wparam, lparam);
    }
}
