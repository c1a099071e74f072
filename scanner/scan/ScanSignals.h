// The notifications of the scan manager. Every slot runs synchronously on the
// emitting thread: EngineReady and AbortPending on the caller's (user-interface)
// thread, ScanPaused and ScanResumed on the scan or counting thread, all others on the
// scan thread.
#pragma once

#include "Threat.h"

#include <boost/signals2/signal.hpp>

#include <cstdint>

// Why a file or folder of a scan was not scanned.
enum class NotScannedReason : std::int32_t {
    Unreadable = 1,      // the file could not be opened or read (locked, denied, a bad name)
    Incomplete = 2,      // the engine ended before the file was done (a size limit, a stop)
    FolderNotListed = 3, // the folder's entries could not be listed
};

struct AvScanSignals {
    virtual ~AvScanSignals() = default;

    // End of LoadEngine; false when the engine could not be started.
    boost::signals2::signal<void(bool ok)> EngineReady;
    // The scan thread has begun.
    boost::signals2::signal<void()> ScanStarted;
    // A worker thread entered a pause wait (once per wait).
    boost::signals2::signal<void()> ScanPaused;
    // A worker thread left a pause wait without an abort.
    boost::signals2::signal<void()> ScanResumed;
    // Emitted while Abort waits for the scan thread, once per wait of at most 50 ms.
    boost::signals2::signal<void()> AbortPending;
    // The percentage of checked files changed; 100 when a scan completes.
    boost::signals2::signal<void(int percent)> ProgressChanged;
    // End of a scan: true when every target was processed, false when aborted.
    boost::signals2::signal<void(bool completed)> ScanFinished;
    // A file handed to the engine (inner false) or an object the engine examined.
    boost::signals2::signal<void(const wchar_t* object, AvCore::ObjectType type, bool inner)>
        ObjectScanned;
    // One detection after its backup and cure attempt; the record lives for the call only.
    boost::signals2::signal<void(const AvCore::Threat* threat, bool cured, bool quarantined)>
        ThreatProcessed;
    // A file the engine could not scan, or a folder the walk could not list; the path
    // lives for the call only. Scan thread.
    boost::signals2::signal<void(const wchar_t* path, NotScannedReason reason)> ObjectNotScanned;
};
