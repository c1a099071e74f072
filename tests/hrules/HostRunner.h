// hips-host.exe run as a child process, its report read back from files.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace HRulesTest {

struct HostRun {
    DWORD exitCode = 0;
    std::vector<std::string> out; // standard output; with both streams merged, both
    std::string err;
};

struct HostCall {
    std::wstring arguments;
    std::wstring input;    // file read as standard input; none when empty
    std::wstring folder;   // current folder of the host; the test's own when empty
    bool mergeErr = false; // standard error into the same file, as on a console
};

// Runs hips-host.exe from beside the test program; its output goes to files in
// `scratch`, a folder of the test's own.
HostRun RunHost(const std::wstring& scratch, const HostCall& call);

std::vector<std::string> Lines(const std::string& text);

} // namespace HRulesTest
