#include "FileIdentity.h"

#include "Handles.h"

std::optional<FileIdentity> IdentityOf(const std::wstring& path) {
    // No access asked for: the file's data stays untouched, and a file that another
    // program holds open can still be asked.
    Tavrix::unique_hfile file(
        ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION information{};
    if (!file || !::GetFileInformationByHandle(file.get(), &information)) {
        return std::nullopt;
    }
    // The long form of every component, in lower case.
    std::wstring name(32768, L'\0');
    DWORD length = ::GetLongPathNameW(path.c_str(), name.data(), static_cast<DWORD>(name.size()));
    name.resize(length > 0 && length < name.size() ? length : 0);
    if (name.empty()) {
        name = path;
    }
    ::LCMapStringW(LOCALE_INVARIANT, LCMAP_LOWERCASE, name.data(), static_cast<int>(name.size()),
                   name.data(), static_cast<int>(name.size()));
    return FileIdentity{information.dwVolumeSerialNumber, information.nFileIndexHigh,
                        information.nFileIndexLow, name};
}
