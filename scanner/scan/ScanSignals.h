// The nine notifications of the scan manager. Every slot runs synchronously on the
// emitting thread: EngineReady and AbortPending on the caller's (user-interface)
// thread, ScanPaused and ScanResumed on the scan or counting thread, all others on the
// scan thread.
#pragma once

#include "Threat.h"

#include <boost/signals2/signal.hpp>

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
};
