// Infected files that a scan could not cure, and their deletion. Before a file is
// deleted a copy of it is kept in the file repository, unless the scan already kept one.
// The scan progress window and the deletion window share one UntreatedList; the console
// program deletes through the same CUntreatedFileDeleter.
#pragma once

#include "Threat.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

struct UntreatedItem {
    int row = 0;              // the threat's row in the progress window's threat list
    AvCore::Threat threat;    // a copy of the detection
    bool quarantined = false; // a copy of the file is already in the file repository
};

// In the order the threats were reported.
using UntreatedList = std::vector<UntreatedItem>;

// Deletes `path`, read-only, hidden and system files included: a read-only attribute is
// cleared just before the delete, and the file's attributes are put back when the delete
// still fails. True only when the file is gone.
bool DeleteFileClearingReadOnly(const std::wstring& path) noexcept;

// What became of one untreated file.
enum class UntreatedDeletion {
    Deleted,    // a copy is in the repository (or was not wanted) and the file is gone
    NoCopy,     // no copy could be kept, so the file was left where it is
    NotDeleted, // the delete itself failed (in use, missing, no rights)
};

class CUntreatedFileDeleter {
public:
    // Stores a copy of the threat's file in the repository; true when it did.
    using KeepCopy = std::function<bool(const AvCore::Threat& threat)>;
    // Told of each deleted file before its item leaves the list; `index` is the item's
    // position in the list at that moment.
    using Deleted = std::function<void(std::size_t index, const UntreatedItem& item)>;
    // Asked once per pass, with the number of ticked files of which no copy could be
    // kept: true deletes them all the same, false keeps them.
    using DeleteWithoutCopy = std::function<bool(std::size_t count)>;

    // By default copies go to the program's quarantine manager.
    CUntreatedFileDeleter();
    explicit CUntreatedFileDeleter(KeepCopy keepCopy);
    virtual ~CUntreatedFileDeleter() = default;

    // Keeps a copy unless the item has one (setting its flag from the outcome), then
    // deletes the file. A file of which no copy could be kept stays unless
    // `withoutCopy` is true: deleting it would lose it for good.
    UntreatedDeletion Delete(UntreatedItem& item, bool withoutCopy = false) const;

    // Deletes the files of the items at `indexes` (positions in `items` as the list stood
    // before the call, worked through in ascending order). Each deleted file is reported to
    // `deleted` and its item erased; items whose files stay keep their place. Files of
    // which no copy could be kept are deleted only when `withoutCopy` answers true, once,
    // after every other file; an empty `withoutCopy` keeps them. `between` runs after every
    // file (the windows drain their messages there); either callback may be empty. Returns
    // the number of files deleted.
    std::size_t DeleteItems(UntreatedList& items, std::vector<std::size_t> indexes,
                            const Deleted& deleted = {}, const std::function<void()>& between = {},
                            const DeleteWithoutCopy& withoutCopy = {}) const;

private:
    KeepCopy keepCopy;
};
