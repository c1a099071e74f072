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

UntreatedDeletion CUntreatedFileDeleter::Delete(UntreatedItem& item, bool withoutCopy) const {
    if (!item.quarantined && keepCopy) {
        item.quarantined = keepCopy(item.threat);
    }
    if (!item.quarantined && keepCopy && !withoutCopy) {
        return UntreatedDeletion::NoCopy;
    }
    return DeleteFileClearingReadOnly(item.threat.path) ? UntreatedDeletion::Deleted
                                                        : UntreatedDeletion::NotDeleted;
}

std::size_t CUntreatedFileDeleter::DeleteItems(UntreatedList& items,
                                               std::vector<std::size_t> indexes,
                                               const Deleted& deleted,
                                               const std::function<void()>& between,
                                               const DeleteWithoutCopy& withoutCopy) const {
    std::sort(indexes.begin(), indexes.end());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    // Original positions of the items erased so far, ascending: an item moves up by the
    // number of them that lay before it.
    std::vector<std::size_t> erased;
    const auto work = [&](std::size_t original, bool force) {
        const auto before = std::lower_bound(erased.begin(), erased.end(), original);
        const std::size_t index = original - static_cast<std::size_t>(before - erased.begin());
        UntreatedDeletion outcome = UntreatedDeletion::NotDeleted;
        if (index < items.size()) {
            // The copy of a file deleted without one was tried in this pass already.
            outcome = !force ? Delete(items[index])
                      : DeleteFileClearingReadOnly(items[index].threat.path)
                          ? UntreatedDeletion::Deleted
                          : UntreatedDeletion::NotDeleted;
            if (outcome == UntreatedDeletion::Deleted) {
                if (deleted) {
                    deleted(index, items[index]);
                }
                items.erase(items.begin() + static_cast<std::ptrdiff_t>(index));
                erased.insert(before, original);
            }
        }
        if (between) {
            between();
        }
        return outcome;
    };
    std::vector<std::size_t> noCopy;
    for (const std::size_t original : indexes) {
        if (work(original, false) == UntreatedDeletion::NoCopy) {
            noCopy.push_back(original);
        }
    }
    if (!noCopy.empty() && withoutCopy && withoutCopy(noCopy.size())) {
        for (const std::size_t original : noCopy) {
            work(original, true);
        }
    }
    return erased.size();
}
