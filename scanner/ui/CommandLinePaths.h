// The paths named on the program's command line: "TavrixLiveScanner.exe PATH...".
#pragma once

#include <string>
#include <vector>

// The arguments after the program name, in order. Paths never hold a quote, so quotes
// only group (a quoted "D:\" is D:\, not an escaped quote) and backslashes stay as they
// are. Each path is made full against the current folder, as the shell names the
// items of a drop; an empty argument ("") names nothing.
std::vector<std::wstring> CommandLinePaths(const std::wstring& commandLine);
