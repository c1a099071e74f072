// The scan pass one file behind the walk: each file is scanned once the walk has found
// the file after it, and the engine is told that one, so that it reads the next file
// while it matches this one. Every file is still scanned in walk order; whatever the
// walk reports that is no file is reported after the file before it is scanned (and the
// file after it named to that scan); and a file
// that the walk checked for pause and abort after the file before it is checked again
// where its own scan begins, so a scan ends after the same files as it did unhindered.
#pragma once

#include "FileOps.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class FileLookAhead : public AvEngineFileOp {
public:
    // `stopped` is the walk's pause and abort check: true when the scan is to end.
    FileLookAhead(AvEngineScanFile& scan, std::function<bool()> stopped)
        : scan_(scan), stopped_(std::move(stopped)) {}

    // Scans the file held back, naming `path` as the next; holds `path` back.
    void Execute(const std::wstring& path) override;
    void NotScanned(const std::wstring& path, NotScannedReason reason) override;
    void Checked() noexcept override { walkChecked_ = true; }
    // Scans the file held back, naming none: the walk has ended.
    void Flush();

private:
    void ScanHeld(const std::wstring* next);

    AvEngineScanFile& scan_;
    std::function<bool()> stopped_;
    std::optional<std::wstring> held_;
    // What the walk reported after the held file, reported once it is scanned.
    std::vector<std::pair<std::wstring, NotScannedReason>> reports_;
    bool heldChecked_ = false; // the walk checked between the file before and this one
    bool walkChecked_ = false; // since the last file held
};
