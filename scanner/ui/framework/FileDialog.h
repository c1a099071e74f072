// CFileSaveDialog: the system's save-file dialog (GetSaveFileNameW), owned by a window.
#pragma once

#include <windows.h>

#include <commdlg.h>

#include <optional>
#include <string>

class CFileSaveDialog {
public:
    // Shape of GetSaveFileNameW, so that a caller without a person can stand in for it.
    using Function = BOOL(WINAPI*)(LPOPENFILENAMEW dialog);

    explicit CFileSaveDialog(HWND owner, Function function = ::GetSaveFileNameW) noexcept
        : owner_(owner), function_(function) {}

    // Pairs of description and pattern, e.g. {L"All files", L"*.*"}; none: no filter.
    void AddFilter(const std::wstring& description, const std::wstring& pattern);
    void SetTitle(std::wstring title) { title_ = std::move(title); }
    void SetInitialFolder(std::wstring folder) { folder_ = std::move(folder); }
    void SetDefaultExtension(std::wstring extension) { extension_ = std::move(extension); }
    // OFN_* flags added to OFN_EXPLORER | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST.
    void AddFlags(DWORD flags) noexcept { flags_ |= flags; }

    // Shows the dialog with initialName in its name field; the chosen path, or nothing
    // when the person cancelled or the dialog failed.
    std::optional<std::wstring> Show(const std::wstring& initialName);

private:
    HWND owner_;
    Function function_;
    std::wstring filter_; // pairs separated by NUL, ends in a second NUL when used
    std::wstring title_;
    std::wstring folder_;
    std::wstring extension_;
    DWORD flags_ = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST;
};
