#include "DescentPath.h"

#include "ExtendedPath.h"
#include "Handles.h"

bool DescentPath::ReadIdentity(const std::wstring& path, Identity& out) {
    // Backup semantics open a folder; nothing is read from it, and others may go on
    // using it meanwhile.
    Tavrix::unique_hfile folder(
        CreateFileW(Tavrix::ExtendedPath(path).c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION information;
    if (!folder || !GetFileInformationByHandle(folder.get(), &information)) {
        return false;
    }
    out = {information.dwVolumeSerialNumber, information.nFileIndexHigh, information.nFileIndexLow};
    return true;
}

bool DescentPath::LeadsBack(const std::wstring& path) {
    Identity target;
    if (!ReadIdentity(path, target)) {
        return false;
    }
    for (Entered& level : levels_) {
        if (!level.read) {
            level.known = ReadIdentity(path.substr(0, level.length), level.identity);
            level.read = true;
        }
        if (level.known && level.identity == target) {
            return true;
        }
    }
    return false;
}
