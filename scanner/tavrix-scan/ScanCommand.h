// A scan from the command line: loads the engine from "Bases" beside the program,
// opens the quarantine, runs the custom, quick or full scan through the scan manager
// and prints its detections and summary. Returns the exit status.
#pragma once

#include "CommandLine.h"
#include "ConsoleInterrupt.h"

int RunScanCommand(const CommandLine& line, const ConsoleInterrupt& interrupt);
