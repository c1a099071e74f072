#include "FileLookAhead.h"

#include <utility>

void FileLookAhead::Execute(const std::wstring& path) {
    ScanHeld(&path);
    held_ = path;
    heldChecked_ = std::exchange(walkChecked_, false);
}

void FileLookAhead::NotScanned(const std::wstring& path, NotScannedReason reason) {
    if (held_) {
        reports_.emplace_back(path, reason);
    } else {
        scan_.NotScanned(path, reason);
    }
}

void FileLookAhead::Flush() {
    ScanHeld(nullptr);
}

void FileLookAhead::ScanHeld(const std::wstring* next) {
    if (!held_) {
        return;
    }
    const std::wstring path = std::move(*held_);
    held_.reset();
    // The walk's check came before the scan of the file before this one: it is made
    // again where this file's own scan begins. A file without one (a first target) is
    // scanned whatever was asked meanwhile, as it was without looking ahead.
    if (!heldChecked_ || !stopped_()) {
        scan_.Scan(path, next);
    }
    for (const auto& [what, reason] : std::exchange(reports_, {})) {
        scan_.NotScanned(what, reason);
    }
}
