// A scan request: its type, its targets in scan order, its file filter and, once it
// runs, its scanner and the counters of the run.
#pragma once

#include "ScanExclusions.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace AvCore {
class CAvCoreScanner;
}

// Scan types; the values are those the windows store and compare.
namespace ScanType {
inline constexpr std::int32_t Quick = 1;  // every fixed drive, potentially dangerous files
inline constexpr std::int32_t Full = 2;   // every fixed drive, all files
inline constexpr std::int32_t Custom = 3; // the user's targets
} // namespace ScanType

// Counters of one run. Each field has a single writer (the scan thread, the counting
// thread, or for `deleted` the progress window); readers on other threads may see a
// value one update behind, never a torn one.
struct ScanStatistics {
    std::atomic<std::int32_t> checked{0}; // files handed to the engine
    std::atomic<std::int32_t> found{0};   // detections
    std::atomic<std::int32_t> cured{0};   // detections whose cure changed the file
    std::atomic<std::int32_t> deleted{0}; // untreated files the user deleted
    std::atomic<std::int32_t> total{0};   // files the counting pass found
    // Checked files the engine could not scan, and folders the walk could not list.
    std::atomic<std::int32_t> notScanned{0};
    std::atomic<bool> countingDone{false};
};

// Adds one to a counter that only the calling thread writes.
inline void Increment(std::atomic<std::int32_t>& counter) noexcept {
    counter.fetch_add(1, std::memory_order_relaxed);
}

class AvScanTask {
public:
    explicit AvScanTask(std::int32_t scanType) noexcept : type(scanType) {}
    AvScanTask(const AvScanTask&) = delete;
    AvScanTask& operator=(const AvScanTask&) = delete;
    virtual ~AvScanTask() = default;

    const std::int32_t type;
    // Set by the scan manager when the scan starts.
    std::shared_ptr<AvCore::CAvCoreScanner> scanner;
    // Paths in scan order; a drive root is written "D:\".
    std::vector<std::wstring> targets;
    // Extension filter for files found in folders; empty scans every file.
    std::wstring extensions;
    // Files and folders the walk leaves out; the windows leave it empty.
    ScanExclusions exclusions;
    // How long the scan lets the counting pass run ahead before it walks the targets, so
    // that the progress shows a percentage early; zero starts at once. A task whose
    // targets are all files waits only until they are counted.
    std::chrono::milliseconds countingHeadStart{1000};
    // Detections are only reported: no file is copied or cured. The windows never set it.
    bool reportOnly = false;
    ScanStatistics stats;
};
