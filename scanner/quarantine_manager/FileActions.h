// What the user can do with a selected entry of the file repository. Execute returns
// true when the entry was handled and has left the store.
#pragma once

#include <windows.h>

#include <commdlg.h>

#include <string>
#include <utility>

class CFileAction {
public:
    virtual ~CFileAction() = default;
    virtual bool Execute(int identifier) = 0;
    // Why the last Execute failed, in the store's words; empty when it gave no reason.
    const std::string& GetError() const noexcept { return Error; }

protected:
    std::string Error;
};

// Restores the file to its original path, then deletes the entry.
class CFileRestoreAction : public CFileAction {
public:
    bool Execute(int identifier) override;
};

// Asks once for a folder (a save dialog owned by parent), then restores each file into
// it under its own name and deletes the entry. A cancelled dialog leaves Folder empty
// and every Execute false.
class CFileRestoreToFolderAction : public CFileAction {
public:
    // Shape of GetSaveFileNameW; tests answer the dialog through it.
    using SaveFileDialog = BOOL(WINAPI*)(LPOPENFILENAMEW dialog);

    // The dialog opens in initialFolder; with none, where the dialog itself chooses.
    explicit CFileRestoreToFolderAction(HWND parent, SaveFileDialog dialog = ::GetSaveFileNameW,
                                        const std::wstring& initialFolder = {});
    // Restores into a folder already chosen (without a trailing backslash), for callers
    // without a window. Without `overwrite` a file of that name already in the folder is
    // left as it is and Execute fails.
    explicit CFileRestoreToFolderAction(std::wstring folder, bool overwrite = true) noexcept
        : Folder(std::move(folder)), Overwrite(overwrite) {}
    bool Execute(int identifier) override;
    const std::wstring& GetFolder() const noexcept { return Folder; }

private:
    std::wstring Folder; // without a trailing backslash, or empty
    bool Overwrite = true;
};

// Where the folder dialog for a copy of originalPath opens: the file's own folder while
// it exists, else the user's documents folder (empty when that cannot be told either).
std::wstring RestoreDialogFolder(const std::wstring& originalPath);

// Deletes the entry.
class CFileDeleteAction : public CFileAction {
public:
    bool Execute(int identifier) override;
};
