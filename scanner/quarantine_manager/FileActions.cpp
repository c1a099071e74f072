#include "FileActions.h"

#include "AvQuarantineManager.h"
#include "BootEnvironment.h"
#include "ExtendedPath.h"
#include "SystemFunction.h"

#include <shlobj.h>

#include <algorithm>
#include <exception>

namespace {

constexpr DWORD kFolderDialogFlags =
    OFN_EXPLORER | OFN_NOVALIDATE | OFN_NOCHANGEDIR | OFN_HIDEREADONLY | OFN_READONLY;
static_assert(kFolderDialogFlags == 0x8010D);

// Room for the longest path a container can hold, and then some.
constexpr std::size_t kDialogPathUnits = 4096;

// What follows the last separator of path, or all of it. Windows reads '/' as a
// separator too, so the name cannot lead out of the folder it is put in.
std::wstring FileNameOf(const std::wstring& path) {
    const auto separator = path.find_last_of(L"\\/");
    return separator == std::wstring::npos ? path : path.substr(separator + 1);
}

} // namespace

bool CFileRestoreAction::Execute(int identifier) {
    Error.clear();
    if (!AvQuarantineManager::Restore(identifier, &Error)) {
        return false;
    }
    if (const auto store = AvQuarantineManager::GetStore()) {
        store->Delete(identifier);
    }
    return true;
}

std::wstring RestoreDialogFolder(const std::wstring& originalPath) {
    const auto separator = originalPath.find_last_of(L"\\/");
    if (separator != std::wstring::npos) {
        // A drive root keeps its backslash.
        std::wstring folder = originalPath.substr(0, separator);
        if (!folder.empty() && folder.back() == L':') {
            folder += L'\\';
        }
        const DWORD attributes = ::GetFileAttributesW(Tavrix::ExtendedPath(folder).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            return folder;
        }
    }
    // The shell library is looked up here only: the console restores without it.
    static const auto getFolderPath =
        Tavrix::SystemFunction<decltype(&::SHGetFolderPathW)>(L"shell32.dll", "SHGetFolderPathW");
    wchar_t documents[MAX_PATH] = {};
    if (getFolderPath != nullptr &&
        SUCCEEDED(getFolderPath(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, documents))) {
        return documents;
    }
    return {};
}

CFileRestoreToFolderAction::CFileRestoreToFolderAction(HWND parent, SaveFileDialog dialog,
                                                       const std::wstring& initialFolder) {
    // The initial name and the filter are the same text. A filter is a list of
    // NUL-terminated strings closed by one more NUL.
    const std::wstring text = IsBootEnvironment() ? L"." : L"...";
    const std::wstring filter = text + L'\0';
    std::wstring file(kDialogPathUnits, L'\0');
    std::copy(text.begin(), text.end(), file.begin());

    OPENFILENAMEW request{};
    request.lStructSize = sizeof request;
    request.hwndOwner = parent;
    request.lpstrFilter = filter.c_str();
    request.lpstrFile = file.data();
    request.nMaxFile = static_cast<DWORD>(file.size());
    request.Flags = kFolderDialogFlags;
    // Without a folder the dialog would open in the current one, the engine's own.
    request.lpstrInitialDir = initialFolder.empty() ? nullptr : initialFolder.c_str();
    if (!dialog(&request)) {
        return;
    }
    const std::wstring chosen(file.c_str());
    const auto slash = chosen.rfind(L'\\');
    if (slash != std::wstring::npos) {
        Folder = chosen.substr(0, slash);
    }
}

bool CFileRestoreToFolderAction::Execute(int identifier) {
    Error.clear();
    if (Folder.empty()) {
        return false;
    }
    const auto store = AvQuarantineManager::GetStore();
    Quarantine::Entry entry;
    if (!store || !store->GetEntry(identifier, entry)) {
        return false;
    }
    try {
        store->Restore(identifier, Folder + L'\\' + FileNameOf(entry.OriginalPath), Overwrite);
    } catch (const std::exception& failure) {
        Error = failure.what();
        return false;
    }
    store->Delete(identifier);
    return true;
}

bool CFileDeleteAction::Execute(int identifier) {
    if (const auto store = AvQuarantineManager::GetStore()) {
        store->Delete(identifier);
    }
    return true;
}
