/*
 * Gathers the texts and flags set on the object into one OPENFILENAMEW, passes it to the dialog
 * function, and turns the answer into a path or nothing.
 */
#include "FileDialog.h"

#include <algorithm>
#include <vector>

void CFileSaveDialog::AddFilter(const std::wstring& description, const std::wstring& pattern) {
    filter_ += description;
    filter_ += L'\0';
    filter_ += pattern;
    filter_ += L'\0';
}

std::optional<std::wstring> CFileSaveDialog::Show(const std::wstring& initialName) {
    // Room for long paths; the dialog writes the chosen name here.
    std::vector<wchar_t> name(32768, L'\0');
    // An overlong name is cut to 32767 characters, and the zero-filled buffer supplies the
    // terminator that copy() does not write.
    initialName.copy(name.data(), std::min(initialName.size(), name.size() - 1));
    // One pair gives "All files\0*.*\0\0": the extra NUL ends the list of pairs.
    const std::wstring filter = filter_.empty() ? std::wstring() : filter_ + L'\0';

    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof(dialog);
    dialog.hwndOwner = owner_;
    dialog.lpstrFilter = filter.empty() ? nullptr : filter.c_str();
    dialog.lpstrFile = name.data();
    dialog.nMaxFile = static_cast<DWORD>(name.size());
    dialog.lpstrInitialDir = folder_.empty() ? nullptr : folder_.c_str();
    dialog.lpstrTitle = title_.empty() ? nullptr : title_.c_str();
    dialog.lpstrDefExt = extension_.empty() ? nullptr : extension_.c_str();
    dialog.Flags = flags_;
    if (function_ == nullptr || function_(&dialog) == 0) {
        return std::nullopt;
    }
    return std::wstring(name.data());
}
