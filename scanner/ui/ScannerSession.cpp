#include "ScannerSession.h"

void EndScannerSession(AvEngineManager& engine, AvQuarantineManager& quarantine) noexcept {
    try {
        engine.Abort();
    } catch (...) {
        // A listener of the abort failed; the engine's release below still waits.
    }
    quarantine.Release();
    try {
        engine.ReleaseEngine();
    } catch (...) {
        // Nothing is left to do at the end of the program.
    }
}
