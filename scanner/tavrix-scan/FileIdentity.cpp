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
    return FileIdentity{information.dwVolumeSerialNumber, information.nFileIndexHigh,
                        information.nFileIndexLow};
}
