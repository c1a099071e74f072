// The end of the program: the order in which the scanner lets go of what it holds, once
// the main window has closed.
#pragma once

#include "AvEngineManager.h"
#include "AvQuarantineManager.h"

// Aborts a running scan and waits for its threads, releases the quarantine store (its
// loaders stop and are joined), then lets the engine go (its instances are freed and the
// library unloads).
void EndScannerSession(AvEngineManager& engine, AvQuarantineManager& quarantine) noexcept;
