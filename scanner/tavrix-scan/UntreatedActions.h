// What a scan does, once it has ended, with the infected files it could not cure: a
// copy kept in the quarantine, and the file deleted when that was asked for.
#pragma once

#include "CommandLine.h"
#include "ScanOutput.h"
#include "ScanReport.h"

#include <vector>

// Handles every line that is not cured, once per file, and marks it: quarantined when a
// copy is in the quarantine, deleted when the file is gone. Failures are reported
// through `output`; `summary` receives the counts.
void HandleUntreated(std::vector<ThreatLine>& lines, UntreatedAction action, ScanOutput& output,
                     ScanSummary& summary);
