// Follows one scan through the scan manager's signals. The slots run on the scan
// thread: each copies what it is given under a lock, or sets an event, and returns.
// The main thread waits on the events and takes the copies.
#pragma once

#include "Handles.h"
#include "ScanReport.h"
#include "ScanSignals.h"

#include <windows.h>

#include <boost/signals2/connection.hpp>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

class ScanMonitor {
public:
    // trackObjects: keep the name of the object being scanned (for a progress display).
    ScanMonitor(AvScanSignals& signals, bool trackObjects);
    ScanMonitor(const ScanMonitor&) = delete;
    ScanMonitor& operator=(const ScanMonitor&) = delete;

    // Auto-reset: set when a detection or an object that was not scanned arrived.
    HANDLE ThreatEvent() const noexcept { return threatArrived_.get(); }
    // Manual-reset: set by ScanFinished, after every detection of the scan.
    HANDLE FinishedEvent() const noexcept { return finished_.get(); }

    std::vector<ThreatLine> TakeThreats();
    std::vector<NotScannedLine> TakeNotScanned();
    std::wstring CurrentObject() const;
    // The last percentage reported; -1 before the first.
    int Percent() const noexcept { return percent_.load(); }
    // Valid once FinishedEvent is set: false when the scan was aborted.
    bool Completed() const noexcept { return completed_.load(); }

private:
    void OnObjectScanned(const wchar_t* object, AvCore::ObjectType type, bool inner) noexcept;
    void OnThreatProcessed(const AvCore::Threat* threat, bool cured, bool quarantined) noexcept;
    void OnObjectNotScanned(const wchar_t* path, NotScannedReason reason) noexcept;
    void OnProgressChanged(int percent) noexcept;
    void OnScanFinished(bool completed) noexcept;

    Tavrix::unique_handle threatArrived_;
    Tavrix::unique_handle finished_;
    const bool trackObjects_;
    mutable std::mutex mutex_; // guards threats_, notScanned_ and object_
    std::vector<ThreatLine> threats_;
    std::vector<NotScannedLine> notScanned_;
    std::wstring object_;
    std::atomic<int> percent_{-1};
    std::atomic<bool> completed_{false};
    // Last members: disconnected first, before anything a slot touches goes away.
    std::vector<boost::signals2::scoped_connection> connections_;
};
