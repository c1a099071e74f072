#include "UntreatedFiles.h"

#include "AvQuarantineManager.h"
#include "ExtendedPath.h"

#include <windows.h>

#include <algorithm>
#include <utility>

bool DeleteFileClearingReadOnly(const std::wstring& path) noexcept {
    // The name exactly as listed: "evil " must not take its clean twin "evil" with it.
    std::wstring extended;
    try {
        extended = Tavrix::ExtendedPath(path);
    } catch (...) {
        return false;
    }
    const wchar_t* name = extended.c_str();
    const DWORD attributes = ::GetFileAttributesW(name);
    // Windows refuses to delete a read-only file; hidden and system files it deletes.
    const bool readOnly = attributes != INVALID_FILE_ATTRIBUTES &&
                          (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                          (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (readOnly && !::SetFileAttributesW(name, attributes & ~FILE_ATTRIBUTE_READONLY)) {
        return false;
    }
    if (::DeleteFileW(name) == TRUE) {
        return true;
    }
    if (readOnly) {
        const DWORD error = ::GetLastError();
        ::SetFileAttributesW(name, attributes);
        ::SetLastError(error);
    }
    return false;
}

CUntreatedFileDeleter::CUntreatedFileDeleter()
    : keepCopy([](const AvCore::Threat& threat) { return AvQuarantineManager::Add(threat); }) {}

CUntreatedFileDeleter::CUntreatedFileDeleter(KeepCopy copy) : keepCopy(std::move(copy)) {}

bool CUntreatedFileDeleter::Delete(UntreatedItem& item) const {
    if (!item.quarantined && keepCopy) {
        item.quarantined = keepCopy(item.threat);
    }
    return DeleteFileClearingReadOnly(item.threat.path);
}

std::size_t CUntreatedFileDeleter::DeleteItems(UntreatedList& items,
                                               std::vector<std::size_t> indexes,
                                               const Deleted& deleted,
                                               const std::function<void()>& between) const {
    std::sort(indexes.begin(), indexes.end());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    std::size_t count = 0;
    // Every erased item lies before the positions still to come, so each of them moves
    // up by the number of items erased so far.
    for (const std::size_t original : indexes) {
        const std::size_t index = original - count;
        if (index < items.size() && Delete(items[index])) {
            if (deleted) {
                deleted(index, items[index]);
            }
            items.erase(items.begin() + static_cast<std::ptrdiff_t>(index));
            ++count;
        }
        if (between) {
            between();
        }
    }
    return count;
}
