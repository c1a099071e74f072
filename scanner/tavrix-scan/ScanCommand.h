// A scan from the command line: loads the engine from its folder, opens the quarantine,
// runs the custom, quick or full scan through the scan manager, reports its detections
// and summary and acts on the files left untreated. Returns the exit status.
#pragma once

#include "CommandLine.h"
#include "ConsoleInterrupt.h"

#include <string>

int RunScanCommand(const CommandLine& line, const ConsoleInterrupt& interrupt);

// The folder the engine is loaded from: --bases, or "Bases" beside the program.
std::wstring EngineFolder(const CommandLine& line);
